#pragma once

#include <cstdint>
#include <string>

namespace Corvane::UpdateManager {

// Why an archive is refused or could not be unpacked: the entry at fault (empty when the archive as a
// whole is), the reason, whether the archive was refused before anything of it was written, and whether
// what refused it was the destination (too little room, or what already lies there) rather than the archive
// itself.
struct ArchiveFault
{
    std::string entry;
    std::string reason;
    bool refused = true;
    bool byDestination = false;
    // Too little room on the destination's disk stopped it: found before anything more was written (then
    // `roomNeeded` is the room the whole unpack takes there and `roomMissing` how much more than was free it
    // still needed), or met while writing (the disk was full: both are 0).
    bool noRoom = false;
    std::uint64_t roomNeeded = 0;
    std::uint64_t roomMissing = 0;
};

} // namespace Corvane::UpdateManager
