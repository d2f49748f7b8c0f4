/*
 * Removes a file, a link or a whole folder, contents first, without following links met on the
 * way. The path form opens the parent and hands over to the descriptor form, which recurses
 * through EmptyFolder. A failure leaves its siblings to be removed still, and errno carries the
 * cause up.
 */
#include "updatemanager/src/archive/TreeRemoval.h"

#include "platform/FolderNames.h"
#include "platform/UniqueDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Corvane::UpdateManager {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes what the open folder `folder` holds; false at the first entry that stays (errno tells why).
bool EmptyFolder(int folder)
{
    bool emptied = true;
    int firstError = 0;
    for (const std::string& name : Platform::folderNames(folder))
    {
        // Later removals overwrite errno, so the first failure's is kept aside.
        if (!RemoveTree(folder, name) && emptied)
        {
            emptied = false;
            firstError = errno;
        }
    }
    errno = firstError;
    return emptied;
}

} // namespace

bool RemoveTree(int parent, const std::string& name)
{
    struct stat info{};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    const Platform::UniqueDescriptor folder(::openat(parent, name.c_str(), folderFlags));
    // Deleting entries takes write and search permission on their folder, so 0500 becomes 0700
    // first.
    if (folder && (info.st_mode & S_IRWXU) != S_IRWXU && info.st_uid == ::geteuid())
        ::fchmod(folder.get(), (info.st_mode & 07777) | S_IRWXU);
    // Emptied as far as it goes; the folder itself then goes or says why not.
    const bool emptied = folder && EmptyFolder(folder.get());
    const int error = errno;
    // Tried even when the folder could not be opened, as an empty one can still go.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    // The inner cause says more than this call's "not empty".
    if (!emptied && error != 0)
        errno = error;
    return false;
}

bool RemoveTree(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // "/a" gives "/", "x/a" gives "x", "a" gives ".".
    const std::string parent = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const Platform::UniqueDescriptor folder(::open(parent.c_str(), folderFlags & ~O_NOFOLLOW));
    return folder && RemoveTree(folder.get(), path.substr(slash == std::string::npos ? 0 : slash + 1));
}

} // namespace Corvane::UpdateManager
