#pragma once

#include <sys/types.h>

#include <string>

namespace Corvane::Testing {

// Another process that tries to take the exclusive advisory lock (flock) of a file, as a second updater
// would, and holds it, when it got it, until `release` or destruction.
class ForeignFileLock
{
public:
    // Returns once the other process has tried; `held` tells whether it got the lock.
    explicit ForeignFileLock(const std::string& path);
    ~ForeignFileLock();
    ForeignFileLock(const ForeignFileLock&) = delete;
    ForeignFileLock& operator=(const ForeignFileLock&) = delete;

    bool held() const { return isHeld; }
    // Lets the other process drop the lock and end; waits for it.
    void release();

private:
    pid_t child = -1;
    int go = -1;
    bool isHeld = false;
};

} // namespace Corvane::Testing
