/*
 * Takes an flock on a file, then reads and rewrites the file through the same descriptor that
 * carries the lock. Acquire sets the descriptor and path only on success, and the other methods
 * work on them until Release closes the descriptor. Reads and writes give their own offsets, so
 * they do not depend on a file position left by an earlier call.
 */
#include "updatemanager/src/model/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Corvane::UpdateManager {

namespace {

// Tries a few times: between the open and the lock another process may remove or replace the file.
constexpr int attempts = 8;

} // namespace

FileLock::~FileLock()
{
    Release();
}

FileLock::Result FileLock::Acquire(const std::string& file, bool create)
{
    // An earlier lock is dropped first, even one on the same path, so a failed call leaves the
    // object holding none.
    Release();
    error.clear();
    // Each further round opens the path anew. If the file has gone by then, that open creates it
    // or reports Missing, as `create` says.
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
        const int fd = ::open(file.c_str(), flags, 0644);
        if (fd < 0)
        {
            if (errno == ENOENT && !create)
                return Result::Missing;
            error = std::strerror(errno);
            return Result::Error;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            // close may change errno, so the cause is saved before it.
            const int cause = errno;
            ::close(fd);
            if (cause == EWOULDBLOCK)
                return Result::Busy;
            error = std::strerror(cause);
            return Result::Error;
        }
        // The lock counts only when the path still names the locked file.
        struct stat locked = {};
        struct stat named = {};
        if (::fstat(fd, &locked) == 0 && ::stat(file.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino)
        {
            descriptor = fd;
            path = file;
            return Result::Locked;
        }
        ::close(fd);
    }
    error = "the file kept changing while it was being locked";
    return Result::Error;
}

void FileLock::Release()
{
    if (descriptor < 0)
        return;
    ::close(descriptor);
    // The negative value makes a second Release, such as the destructor's, do nothing.
    descriptor = -1;
    path.clear();
}

bool FileLock::Truncate()
{
    if (descriptor >= 0 && ::ftruncate(descriptor, 0) == 0)
        return true;
    error = descriptor < 0 ? "the file is not locked" : std::strerror(errno);
    return false;
}

std::string FileLock::ReadContent(std::size_t limit) const
{
    std::string content(limit, '\0');
    std::size_t filled = 0;
    // One pread may return fewer bytes than asked, so reading goes on until the limit, the end of
    // the file or an error; an interrupted call is repeated.
    while (descriptor >= 0 && filled < limit)
    {
        const ssize_t got = ::pread(descriptor, content.data() + filled, limit - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return content;
}

bool FileLock::WriteContent(const std::string& content)
{
    // Emptying first keeps the tail of a longer old content from staying behind a shorter new one.
    // It also fails, with the error set, when no lock is held.
    if (!Truncate())
        return false;
    std::size_t done = 0;
    while (done < content.size())
    {
        const ssize_t put = ::pwrite(descriptor, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            // The message is taken before the ftruncate below, which may change errno.
            error = std::strerror(errno);
            // Half a line would read as another outcome: none is left instead.
            [[maybe_unused]] const int cleared = ::ftruncate(descriptor, 0);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace Corvane::UpdateManager
