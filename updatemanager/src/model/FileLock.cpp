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
    Release();
    error.clear();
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

} // namespace Corvane::UpdateManager
