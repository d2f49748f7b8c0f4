#pragma once

#include <cstddef>
#include <string>

namespace Corvane::UpdateManager {

// An exclusive advisory lock (flock) on a downloaded file, held while one updater downloads, installs or
// deletes it, so that another updater sharing the download folder neither writes into nor deletes it.
// The lock belongs to an open descriptor of the file marked close-on-exec: it never passes to a program
// that the process starts or replaces itself with. It is released by `release` or destruction.
class FileLock
{
public:
    enum class Result
    {
        Locked,   // the lock is held
        Missing,  // nothing exists at the path and it was not to be created
        Busy,     // another descriptor (another updater) holds the lock
        Error,    // the file could not be opened or locked; `GetError` tells why
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on the file at `file` without waiting, creating the file empty when `create` is true.
    // The lock always covers the file that the path names after the call, even when another process
    // removed or replaced it meanwhile.
    Result Acquire(const std::string& file, bool create);
    void Release();
    bool IsHeld() const { return descriptor >= 0; }
    // The path the lock was taken through (empty when none is held).
    const std::string& GetPath() const { return path; }

    // Empties the locked file (the file stays, with its lock).
    bool Truncate();
    // The locked file's content (at most `limit` bytes; empty when it cannot be read).
    std::string ReadContent(std::size_t limit) const;
    // Replaces the locked file's content with `content`; false (GetError telling why) when it cannot, with the
    // file left empty rather than holding part of it.
    bool WriteContent(const std::string& content);
    // The text of the last failure of `Acquire` or `Truncate`.
    const std::string& GetError() const { return error; }

private:
    int descriptor = -1;
    std::string path;
    std::string error;
};

} // namespace Corvane::UpdateManager
