/*
 * Forks a child that tries to lock a file and then stays until the parent lets it go. One pipe
 * brings its answer back, and closing the other ends it.
 */
#include "tests/common/ForeignFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace Corvane::Testing {

ForeignFileLock::ForeignFileLock(const std::string& path)
{
    int ready[2];
    int proceed[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe2(proceed, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const char* file = path.c_str();
    child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0)
    {
        // Only system calls from here on: the parent has other threads.
        ::close(ready[0]);
        ::close(proceed[1]);
        // The child opens the file itself, because an flock lock belongs to the open file, which
        // an inherited descriptor would share.
        const int fd = ::open(file, O_RDWR);
        const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(2);
        char ignored = 0;
        while (::read(proceed[0], &ignored, 1) < 0 && errno == EINTR)
        {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(proceed[0]);
    go = proceed[1];
    // If the child ends without an answer, the read returns 0 and this default says that the lock
    // is not held.
    char answer = '0';
    while (::read(ready[0], &answer, 1) < 0 && errno == EINTR)
    {
    }
    ::close(ready[0]);
    isHeld = answer == '1';
}

ForeignFileLock::~ForeignFileLock()
{
    release();
}

void ForeignFileLock::release()
{
    // A second call, such as the destructor's after an explicit release, does nothing.
    if (child <= 0)
        return;
    ::close(go);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    child = -1;
    isHeld = false;
}

} // namespace Corvane::Testing
