#include "updatemanager/src/manager/DownloadFolder.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::UpdateManager;

bool Refuse(const std::string& folder, const std::string& reason, std::string* why)
{
    logLine(category, LogLevel::Error, "Refusing download dir '", QuotedPath(folder), "': ", reason);
    if (why != nullptr)
        *why = "the download folder \"" + folder + "\" cannot be used: " + reason;
    return false;
}

bool CannotCreate(const std::string& folder, const std::string& cause, std::string* why)
{
    if (cause.empty())
        logLine(category, LogLevel::Error, "Can't create download dir '", QuotedPath(folder), "'.");
    else
        logLine(category, LogLevel::Error, "Can't create download dir '", QuotedPath(folder), "': ", cause);
    if (why != nullptr)
        *why = "the download folder \"" + folder + "\" cannot be created" + (cause.empty() ? "" : ": " + cause);
    return false;
}

} // namespace

bool PrepareDownloadFolder(const std::string& folder, std::string* why)
{
    namespace fs = boost::filesystem;
    if (folder.empty())
        return true;
    struct stat info = {};
    if (::lstat(folder.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
            return Refuse(folder, std::strerror(errno), why);
        try
        {
            const fs::path parent = fs::path(folder).parent_path();
            if (!parent.empty() && !fs::is_directory(parent))
                return true;
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                return CannotCreate(folder, "", why);
        }
        catch (const fs::filesystem_error& e)
        {
            return CannotCreate(folder, e.what(), why);
        }
        if (::lstat(folder.c_str(), &info) != 0)
            return Refuse(folder, std::strerror(errno), why);
    }
    if (S_ISLNK(info.st_mode))
        return Refuse(folder, "it is a symbolic link", why);
    if (!S_ISDIR(info.st_mode))
        return Refuse(folder, "it is not a folder", why);
    if (info.st_uid != ::geteuid())
        return Refuse(folder, "it belongs to another user", why);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refuse(folder, "other users can write to it", why);
    return true;
}

} // namespace Corvane::UpdateManager
