#include "tools/install-helper/PackageArchive.h"

#include "platform/UniqueDescriptor.h"
#include "platform/linux/TrustedFolder.h"
#include "updatemanager/src/archive/ArchiveUnpacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Corvane::InstallHelper {

bool PackageArchive::installUnder(const std::string& rootFolder, std::string& error) const
{
    const Platform::UniqueDescriptor root = Platform::openTrustedFolder(rootFolder, 0755, error);
    if (!root)
    {
        error = "refused the root folder: " + error;
        return false;
    }
    // Read through one descriptor: what was checked is what is installed. Opened without waiting, so that a
    // FIFO at the package's path is refused at once instead of holding the helper until a writer comes.
    Platform::UniqueDescriptor package(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    if (!package || ::fstat(package.get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        const std::string why = package ? "not a regular file" : std::strerror(errno);
        error = "cannot open package " + path + ": " + why;
        return false;
    }
    // The root's own descriptor names it from here on, through whatever path led to it.
    const std::string destination = "/proc/self/fd/" + std::to_string(root.get());
    UpdateManager::ArchiveFault fault;
    const auto limits = UpdateManager::ArchiveLimits::forDestination(destination);
    if (UpdateManager::UnpackArchive(package.get(), destination, limits, fault))
        return true;
    error = (fault.refused ? "refused package " : "damaged package ") + path
            + (fault.entry.empty() ? "" : ", entry " + fault.entry) + ": " + fault.reason;
    return false;
}

} // namespace Corvane::InstallHelper
