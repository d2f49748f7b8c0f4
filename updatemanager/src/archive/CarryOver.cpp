/*
 * Fills a staged folder with what the folder it is to replace holds and it lacks. The walk is
 * recursive: each name of the old folder is sorted by its type, and a folder leads back into the
 * same walk one level down. Where both sides have something other than a folder at a name, the
 * staged side wins. The first fault ends the whole walk, and what was carried until then stays in
 * the staged folder.
 */
#include "updatemanager/src/archive/CarryOver.h"

#include "platform/FolderNames.h"
#include "platform/UniqueDescriptor.h"
#include "platform/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Where an entry is carried from and to, and where the first fault is told.
struct Carrying
{
    std::string& at;
    std::string& why;
};

// Returns false in every case, so that callers can return its result directly. With `withError` it
// reads errno, so it must come right after the failed call; without it, no system call failed and
// errno would mislead.
bool Fail(const Carrying& carrying, const std::string& where, const std::string& what, bool withError = true)
{
    carrying.at = where;
    carrying.why = withError ? what + ": " + std::strerror(errno) : what;
    return false;
}

// Copies the file `name` of `old` into `staged` with its bits (no set-id bits on a copy of ours).
bool CopyFile(int old, int staged, const std::string& name, mode_t bits, const std::string& where,
              const Carrying& carrying)
{
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place since it was
    // looked at.
    const Platform::UniqueDescriptor from(::openat(old, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const Platform::UniqueDescriptor to(
        ::openat(staged, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!from || !to)
        return Fail(carrying, where, "cannot copy");
    std::vector<char> buffer(1 << 16);
    for (;;)
    {
        const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !Platform::writeAll(to.get(), buffer.data(), static_cast<std::size_t>(n))))
            return Fail(carrying, where, "cannot copy");
        if (n == 0)
            break;
    }
    // Set explicitly because the copy was created as 0600; the mask also drops the sticky bit, so
    // 04755 becomes 0755.
    if (::fchmod(to.get(), bits & 0777) != 0)
        return Fail(carrying, where, "cannot set the bits of the copy of");
    return true;
}

bool CarryLink(int old, int staged, const std::string& name, const std::string& where, const Carrying& carrying)
{
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlinkat(old, name.c_str(), target, sizeof target);
    // readlinkat cuts a long target without an error, so a completely filled buffer counts as a
    // target that may be cut.
    if (n < 0 || static_cast<std::size_t>(n) == sizeof target)
        return Fail(carrying, where, "cannot read the link");
    if (::symlinkat(std::string(target, static_cast<std::size_t>(n)).c_str(), staged, name.c_str()) != 0)
        return Fail(carrying, where, "cannot carry the link");
    return true;
}

bool CarryFolder(int old, int staged, const std::string& name, const struct stat& info, const std::string& where,
                 const Carrying& carrying)
{
    struct stat there{};
    const bool made = ::fstatat(staged, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0;
    // Made as 0700 so that it can be filled even when the old folder's bits, say 0555, forbid
    // writing; those bits follow after the filling.
    if (made && ::mkdirat(staged, name.c_str(), 0700) != 0)
        return Fail(carrying, where, "cannot make the folder");
    if (!made && !S_ISDIR(there.st_mode))
        return Fail(carrying, where, "the release puts a file or a link where a folder is", false);
    const Platform::UniqueDescriptor from(::openat(old, name.c_str(), folderFlags));
    const Platform::UniqueDescriptor to(::openat(staged, name.c_str(), folderFlags));
    if (!from || !to)
        return Fail(carrying, where, "cannot open the folder");
    // The inner walk has already told its fault with the deeper path, so it is passed on without
    // being overwritten.
    if (!CarryOver(from.get(), to.get(), where, carrying.at, carrying.why))
        return false;
    if (::fchmod(to.get(), info.st_mode & 07777) != 0)
        return Fail(carrying, where, "cannot set the bits of the folder");
    return true;
}

// Carries `name` of `old` into `staged` where the staged folder has nothing at its place (a folder: also
// where it has a folder).
bool CarryEntry(int old, int staged, const std::string& name, const std::string& where, const Carrying& carrying)
{
    struct stat info{};
    // An entry that vanished since the names were listed is no fault: there is nothing left to
    // carry.
    if (::fstatat(old, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || Fail(carrying, where, "cannot look at");
    if (S_ISDIR(info.st_mode))
        return CarryFolder(old, staged, name, info, where, carrying);
    struct stat there{};
    if (::fstatat(staged, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return !S_ISDIR(there.st_mode) || // the release's file or link replaces it
               Fail(carrying, where, "the release puts a folder where a file or a link is", false);
    if (S_ISLNK(info.st_mode))
        return CarryLink(old, staged, name, where, carrying);
    if (!S_ISREG(info.st_mode))
        return true;
    // Both names then share one file, so a later write in place through either shows in both. A
    // failure other than EEXIST falls through to the copy, which reports its own error.
    if (::linkat(old, name.c_str(), staged, name.c_str(), 0) == 0)
        return true;
    // EEXIST: a file system that ignores case found the release's own entry under another spelling.
    if (errno == EEXIST)
        return true;
    return CopyFile(old, staged, name, info.st_mode, where, carrying);
}

} // namespace

bool CarryOver(int old, int staged, const std::string& where, std::string& at, std::string& why)
{
    const Carrying carrying{at, why};
    for (const std::string& name : Platform::folderNames(old))
    {
        if (!CarryEntry(old, staged, name, where + "/" + name, carrying))
            return false;
    }
    return true;
}

} // namespace Corvane::UpdateManager
