#include "updatemanager/src/manager/ProductRunLock.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

#include <cstdio>

namespace Corvane::UpdateManager {

namespace {

const std::string installedPrefix = "installed ";
// An outcome is one short line; anything longer is not ours.
constexpr std::size_t maxContent = 256;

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
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

// The version of an "installed VERSION" line, or empty.
std::string InstalledVersionOf(const std::string& content)
{
    if (content.compare(0, installedPrefix.size(), installedPrefix) != 0)
        return "";
    std::string version = content.substr(installedPrefix.size());
    const std::size_t end = version.find_first_of("\r\n");
    return end == std::string::npos ? version : version.substr(0, end);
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
        installedByPrevious = InstalledVersionOf(lock.ReadContent(maxContent));
        return Result::Taken;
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

} // namespace Corvane::UpdateManager
