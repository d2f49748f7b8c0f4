/*
 * Lets one process at a time update a product, through a locked file whose single line also
 * carries the outcome to the next one. `TryTake` takes the lock and reads that line, `Claim` then
 * empties the file, and the two record methods write the new outcome; without the lock these
 * writers do nothing. A process that finds the lock busy can still read a recorded failure,
 * without taking the lock.
 */
#include "updatemanager/src/manager/ProductRunLock.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

#include "platform/UniqueDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace Corvane::UpdateManager {

namespace {

// The closing space is part of the match. Neither prefix begins the other, so one line yields at
// most one of the two values.
const std::string installedPrefix = "installed ";
const std::string failedPrefix = "failed ";
// An outcome is one short line; anything longer is not ours.
constexpr std::size_t maxContent = 256;

// A byte outside the plain set becomes "%XX": "a/b" gives "a%2Fb". "%" itself becomes "%25", so
// two different texts do not end up the same.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text)
    {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (plain)
        {
            out += static_cast<char>(c);
            continue;
        }
        // Room for "%", two digits and the closing zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

// The text after `prefix` on the first line of `content`, or empty.
std::string ValueOf(const std::string& content, const std::string& prefix)
{
    if (content.compare(0, prefix.size(), prefix) != 0)
        return "";
    // "installed 2.4.1" with its line end gives "2.4.1"; a line without an end is taken whole.
    std::string value = content.substr(prefix.size());
    const std::size_t end = value.find_first_of("\r\n");
    return end == std::string::npos ? value : value.substr(0, end);
}

// One line, of printable text only: the reason goes into a file that another process reads back.
std::string OneLine(const std::string& text)
{
    std::string line;
    // Keeps 256 - 7 - 1 = 248 bytes, so that prefix, reason and line end fit in `maxContent`. A
    // line break in the reason becomes a space and cannot cut it short.
    for (const char c : text.substr(0, maxContent - failedPrefix.size() - 1))
        line += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    return line;
}

} // namespace

ProductRunLock::ProductRunLock(const std::string& downloadFolder, const ProductKey& key)
    : path(downloadFolder + "/" + FileName(key))
{
}

std::string ProductRunLock::FileName(const ProductKey& key)
{
    return ".updating-" + Escaped(key.type) + "-" + Escaped(key.id);
}

ProductRunLock::Result ProductRunLock::TryTake()
{
    switch (lock.Acquire(path, true))
    {
    case FileLock::Result::Locked:
    {
        const std::string content = lock.ReadContent(maxContent);
        installedByPrevious = ValueOf(content, installedPrefix);
        failureOfPrevious = ValueOf(content, failedPrefix);
        struct stat info = {};
        // Reset first, so a failed `stat` does not leave the time of an earlier call.
        previousAt = {};
        if (::stat(path.c_str(), &info) == 0)
        {
            using std::chrono::system_clock;
            // Writing the outcome sets the file's modification time, so this must be read before
            // `Claim` changes the file.
            const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
            previousAt = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since));
        }
        return Result::Taken;
    }
    case FileLock::Result::Busy:
        return Result::Busy;
    default:
        return Result::Error;
    }
}

void ProductRunLock::Claim()
{
    if (lock.IsHeld() && !lock.Truncate())
        logLine(LogCategory::UpdateManager, LogLevel::Warning, "Could not clear the outcome in \"", path, "\": ",
                lock.GetError());
}

void ProductRunLock::RecordInstalled(const std::string& version)
{
    if (lock.IsHeld() && !lock.WriteContent(installedPrefix + version + "\n"))
        logLine(LogCategory::UpdateManager, LogLevel::Warning, "Could not record the outcome in \"", path, "\": ",
                lock.GetError());
}

void ProductRunLock::RecordFailed(const std::string& reason)
{
    if (lock.IsHeld() && !lock.WriteContent(failedPrefix + OneLine(reason) + "\n"))
        logLine(LogCategory::UpdateManager, LogLevel::Warning, "Could not record the outcome in \"", path, "\": ",
                lock.GetError());
}

std::string ProductRunLock::FailureOfHolder() const
{
    // `O_NONBLOCK` keeps the open from waiting on a pipe in the file's place; the check below then
    // turns away what is not a regular file.
    const Platform::UniqueDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return "";
    char buffer[maxContent];
    const ssize_t got = ::pread(file.get(), buffer, sizeof buffer, 0);
    return got > 0 ? ValueOf(std::string(buffer, static_cast<std::size_t>(got)), failedPrefix) : "";
}

} // namespace Corvane::UpdateManager
