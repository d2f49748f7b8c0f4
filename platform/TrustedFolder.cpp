/*
 * Opens folders and hands back their descriptors only after checking type, owner and write
 * permissions. One route opens or creates a single folder below a parent and checks just that
 * folder; the other resolves a path and checks each folder from the root down to it. Checks run on
 * the open descriptor rather than on the path, so the folder examined is the one the caller
 * receives. Refusals return an invalid descriptor and put the reason in the caller's string.
 */
#include "platform/TrustedFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace Corvane::Platform {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The caller's errno comes in by value because fstatat may overwrite it. The link test goes first:
// opening a link with these flags can also fail with ENOTDIR, which would otherwise be reported as
// "not a folder".
std::string openError(int parent, const std::string& name, const std::string& shown, int error)
{
    struct stat info{};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return shown + " is a link";
    if (error == ENOTDIR)
        return shown + " is not a folder";
    return "cannot open " + shown + ": " + std::strerror(error);
}

// Why the open folder `descriptor` (at `shown`) does not keep other users out of what lies below it, as a
// folder on the way (`last` false) or as the folder itself; empty when it does.
std::string notPrivate(int descriptor, const std::string& shown, bool last)
{
    struct stat info{};
    if (::fstat(descriptor, &info) != 0 || !S_ISDIR(info.st_mode))
        return shown + " is not a folder";
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return shown + " belongs to another user (" + std::to_string(info.st_uid) + ")";
    // With mode 1777, the group and other write bits are set, yet the folder passes on the way
    // down because of its sticky bit. As the last folder it is refused.
    const bool sharedButSticky = !last && (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sharedButSticky)
        return shown + " can be written by others";
    return {};
}

} // namespace

bool isTrustedFolder(int descriptor, const std::string& name, std::string& error)
{
    struct stat info{};
    if (::fstat(descriptor, &info) != 0 || !S_ISDIR(info.st_mode))
    {
        error = name + " is not a folder";
        return false;
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
    {
        error = name + " belongs to another user (" + std::to_string(info.st_uid) + ")";
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        error = name + " can be written by others";
        return false;
    }
    return true;
}

UniqueDescriptor openTrustedFolder(const std::string& path, mode_t mode, std::string& error)
{
    // Results are ignored because existing parents fail with EEXIST; a parent that is really
    // missing shows up when it is opened below. For "/tmp/a/b" this makes "/tmp" and "/tmp/a",
    // leaving "b" to openTrustedFolderAt.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    const std::size_t slash = path.find_last_of('/');
    const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const UniqueDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
    {
        error = "cannot open " + parentPath + ": " + std::strerror(errno);
        return UniqueDescriptor();
    }
    UniqueDescriptor folder = openTrustedFolderAt(parent.get(), name, mode, true, error);
    if (!folder)
        error = path + ": " + error;
    return folder;
}

UniqueDescriptor openTrustedFolderAt(int parent, const std::string& name, mode_t mode, bool create,
                                     std::string& error)
{
    UniqueDescriptor folder(::openat(parent, name.c_str(), folderFlags));
    if (!folder && errno == ENOENT && create)
    {
        // EEXIST means another process created the name after the first open; the second open and
        // the check below then decide whether that folder is accepted.
        if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST)
        {
            error = "cannot create " + name + ": " + std::strerror(errno);
            return UniqueDescriptor();
        }
        folder.reset(::openat(parent, name.c_str(), folderFlags));
    }
    if (!folder)
    {
        error = openError(parent, name, name, errno);
        return UniqueDescriptor();
    }
    if (!isTrustedFolder(folder.get(), name, error))
        return UniqueDescriptor();
    return folder;
}

UniqueDescriptor openPrivateFolder(const std::string& path, std::string& error)
{
    // Links are resolved once here, so the walk can refuse any link it meets later. The returned
    // buffer comes from malloc, hence free as deleter.
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real)
    {
        error = "cannot find " + path + ": " + std::strerror(errno);
        return UniqueDescriptor();
    }
    std::vector<std::string> elements;
    std::istringstream parts(real.get());
    for (std::string element; std::getline(parts, element, '/');)
    {
        if (!element.empty())
            elements.push_back(element);
    }
    UniqueDescriptor folder(::open("/", folderFlags));
    std::string shown = "/";
    // Runs once more than there are elements: for "/a/b" it checks "/", "/a", then "/a/b" as the
    // last, which is returned.
    for (std::size_t i = 0;; ++i)
    {
        if (!folder)
        {
            error = "cannot open " + shown + ": " + std::strerror(errno);
            return UniqueDescriptor();
        }
        error = notPrivate(folder.get(), shown, i == elements.size());
        if (!error.empty())
            return UniqueDescriptor();
        if (i == elements.size())
            return folder;
        shown += (i == 0 ? "" : "/") + elements[i];
        // The argument is evaluated before reset closes the old descriptor, so the parent is still
        // open while its child is looked up.
        folder.reset(::openat(folder.get(), elements[i].c_str(), folderFlags));
    }
}

} // namespace Corvane::Platform
