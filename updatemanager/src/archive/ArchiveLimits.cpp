#include "updatemanager/src/archive/ArchiveLimits.h"

#include <sys/statvfs.h>

namespace Corvane::UpdateManager {

ArchiveLimits ArchiveLimits::forDestination(const std::string& destination)
{
    ArchiveLimits limits;
    // The nearest folder that exists tells the file system.
    std::string folder = destination.empty() ? std::string(".") : destination;
    struct statvfs info{};
    while (::statvfs(folder.c_str(), &info) != 0)
    {
        if (folder == "/" || folder == ".")
        {
            limits.maxTotalSize = 0;
            return limits;
        }
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string(".")
                 : slash == 0               ? std::string("/")
                                            : folder.substr(0, slash);
    }
    const std::uint64_t available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    limits.maxTotalSize = available - available / 10;
    return limits;
}

} // namespace Corvane::UpdateManager
