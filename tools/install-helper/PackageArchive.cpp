#include "tools/install-helper/PackageArchive.h"

#include "platform/UniqueDescriptor.h"
#include "platform/WriteAll.h"
#include "platform/TrustedFolder.h"
#include "updatemanager/src/archive/ArchiveUnpacker.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Corvane::InstallHelper {
namespace {

using Platform::UniqueDescriptor;

// Why `descriptor` (the package, or its folder when `folder` is set) could have been changed by someone
// other than `requester` or the administrator; empty when it cannot.
std::string Exposed(int descriptor, bool folder, uid_t requester)
{
    struct stat info{};
    if (::fstat(descriptor, &info) != 0)
        return std::strerror(errno);
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return folder ? "its folder is not a folder" : "not a regular file";
    const std::string what = folder ? "its folder" : "it";
    if (info.st_uid != 0 && info.st_uid != requester)
        return what + " belongs to another user (" + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return what + " can be written by others";
    return {};
}

// Opens the package at `path` once, through its folder, and checks both; invalid with the reason otherwise.
UniqueDescriptor OpenPackage(const std::string& path, uid_t requester, std::string& why)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const UniqueDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
    {
        why = "its folder: " + std::string(std::strerror(errno));
        return UniqueDescriptor();
    }
    // Opened without waiting, so that a FIFO at the package's path is refused at once instead of holding
    // the helper until a writer comes.
    UniqueDescriptor package(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!package)
        why = errno == ELOOP ? std::string("it is a link") : std::strerror(errno);
    else if (why = Exposed(folder.get(), true, requester); why.empty())
        why = Exposed(package.get(), false, requester);
    if (!why.empty())
        package.reset();
    return package;
}

// A copy of everything `package` holds in a file of the helper's own that has no name; invalid with the
// reason otherwise.
UniqueDescriptor PrivateCopy(int package, std::string& why)
{
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp")
                          + "/install-helper-XXXXXX";
    UniqueDescriptor copy(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!copy)
    {
        why = std::string("cannot copy it: ") + std::strerror(errno);
        return copy;
    }
    ::unlink(pattern.c_str());
    std::vector<char> buffer(1 << 20);
    for (;;)
    {
        const ssize_t n = ::read(package, buffer.data(), buffer.size());
        if (n == 0)
            return copy;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || !Platform::writeAll(copy.get(), buffer.data(), static_cast<std::size_t>(n)))
        {
            why = std::string("cannot copy it: ") + std::strerror(errno);
            return UniqueDescriptor();
        }
    }
}

} // namespace

bool PackageArchive::installUnder(const std::string& rootFolder, uid_t requester, std::string& error,
                                  bool& packageRefused) const
{
    packageRefused = false;
    const UniqueDescriptor root = Platform::openTrustedFolder(rootFolder, 0755, error);
    if (!root)
    {
        error = "refused the root folder: " + error;
        return false;
    }
    std::string why;
    const UniqueDescriptor package = OpenPackage(path, requester, why);
    const UniqueDescriptor copy = package ? PrivateCopy(package.get(), why) : UniqueDescriptor();
    if (!copy)
    {
        error = "cannot open package " + path + ": " + why;
        packageRefused = true;
        return false;
    }
    // The root's own descriptor names it from here on, through whatever path led to it.
    const std::string destination = "/proc/self/fd/" + std::to_string(root.get());
    UpdateManager::ArchiveFault fault;
    const auto limits = UpdateManager::ArchiveLimits::forDestination(destination);
    if (UpdateManager::UnpackArchive(copy.get(), destination, limits, fault))
        return true;
    packageRefused = fault.refused && !fault.byDestination;
    error = (fault.refused ? "refused package " : "damaged package ") + path
            + (fault.entry.empty() ? "" : ", entry " + fault.entry) + ": " + fault.reason;
    return false;
}

} // namespace Corvane::InstallHelper
