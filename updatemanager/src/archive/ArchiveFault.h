#pragma once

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
};

} // namespace Corvane::UpdateManager
