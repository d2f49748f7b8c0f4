#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Why an archive is refused or could not be unpacked: the entry at fault (empty when the archive as a
// whole is), the reason, and whether the archive was refused before anything of it was written.
struct ArchiveFault
{
    std::string entry;
    std::string reason;
    bool refused = true;
};

} // namespace Corvane::UpdateManager
