#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Corvane::UpdateManager {

// What the local header of a ZIP entry tells, read from the archive as it arrives: before the archive's
// directory is there, it is all that is known of the entry. Its name and extra field follow its FixedSize
// bytes of fixed-size fields.
struct LocalHeader
{
    static constexpr std::size_t FixedSize = 30;

    std::uint16_t flags = 0;
    int method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::size_t nameLength = 0;
    std::size_t extraLength = 0;

    // The header's fixed-size fields, from `bytes` holding its first FixedSize bytes (signature included).
    static LocalHeader fromFixedFields(const char* bytes);

    // Takes the sizes marked 0xFFFFFFFF from the ZIP64 field of `extra` (the entry's extra field); false when
    // one of them is not there.
    bool readZip64Sizes(const std::string& extra);
};

} // namespace Corvane::UpdateManager
