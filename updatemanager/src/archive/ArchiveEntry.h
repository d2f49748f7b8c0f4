#pragma once

#include <Poco/Zip/ZipLocalFileHeader.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// One entry of a ZIP archive as it is unpacked: what it is, where it goes below the destination and with
// which permission bits.
struct ArchiveEntry
{
    enum class Kind
    {
        File,
        Folder,
        Link
    };

    std::string name;                  // as the archive names it
    std::vector<std::string> elements; // its path below the destination, "." and empty elements left out
    Kind kind = Kind::File;
    mode_t permissions = 0644;         // at most 0755: never setuid, setgid, sticky, nor written by others
    std::string linkTarget;            // of a link
    std::uint64_t size = 0;            // the uncompressed size the archive's directory announces
    const Poco::Zip::ZipLocalFileHeader* header = nullptr;
    // Where its stored bytes lie and how to read them: from its local header (where they start) and the
    // archive's directory (how many, how they were compressed, their CRC-32 once unpacked).
    std::uint64_t dataStart = 0;
    std::uint64_t compressedSize = 0;
    int method = 0;                    // 0 stored, 8 deflated
    std::uint32_t crc = 0;
};

} // namespace Corvane::UpdateManager
