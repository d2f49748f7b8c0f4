#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace Corvane::UpdateManager {

// What an archive may hold before anything of it is written: how many entries, and how many bytes
// unpacked in all (as its directory announces them; no entry is ever written beyond its announced size).
struct ArchiveLimits
{
    static constexpr std::size_t defaultMaxEntries = 100000;

    std::size_t maxEntries = defaultMaxEntries;
    std::uint64_t maxTotalSize = std::numeric_limits<std::uint64_t>::max();

    // The limits for unpacking into `destination` (which need not exist yet): the default number of entries,
    // and no more bytes than the free space of its file system less a tenth of it.
    static ArchiveLimits forDestination(const std::string& destination);
};

} // namespace Corvane::UpdateManager
