/*
 * Reads and replaces small files private to the user, giving the cause of a failure as text in
 * `why`. Reading opens the file first and judges the open descriptor, so the file checked is the
 * one read. Writing fills a temporary file and renames it over the old one.
 */
#include "updatemanager/src/model/PrivateFile.h"

#include "platform/UniqueDescriptor.h"
#include "platform/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Corvane::UpdateManager {

std::string PrivateStateFolder()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/Library/Application Support/Corvane";
}

std::optional<std::string> ReadPrivateFile(const std::string& path, off_t largest, std::string& why)
{
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the opening of a pipe from
    // waiting for a writer.
    const Platform::UniqueDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
    {
        if (errno == ENOENT)
            return std::string();
        why = errno == ELOOP ? std::string("it is a link") : std::strerror(errno);
        return std::nullopt;
    }
    struct stat info{};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        why = "it is not a regular file";
    else if (info.st_uid != ::geteuid())
        why = "it belongs to another user (" + std::to_string(info.st_uid) + ")";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = "it can be written by others";
    else if (info.st_size > largest)
        why = "it is larger than " + std::to_string(largest) + " bytes";
    // The checks above report through `why`, so the caller must pass it in empty.
    if (!why.empty())
        return std::nullopt;
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    // A file that shrank after fstat gives a short read and is refused.
    if (::read(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    {
        why = "it cannot be read";
        return std::nullopt;
    }
    return text;
}

bool ReplacePrivateFile(const std::string& path, const std::string& text, std::string& why)
{
    std::string temporary = path + ".XXXXXX";
    // Made in the target's own folder, because a rename replaces a file atomically only within one
    // file system.
    const Platform::UniqueDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file)
    {
        why = std::strerror(errno);
        return false;
    }
    // Flushed before the rename, so the final name is not given to contents still waiting to be
    // written.
    const bool written = ::fchmod(file.get(), 0600) == 0 && Platform::writeAll(file.get(), text.data(), text.size()) &&
                         ::fsync(file.get()) == 0;
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    // Kept before unlink, which may change errno.
    why = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
}

} // namespace Corvane::UpdateManager
