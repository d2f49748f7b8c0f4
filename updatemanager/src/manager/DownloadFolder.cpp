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

bool Refuse(const std::string& folder, const std::string& reason)
{
    logLine(category, LogLevel::Error, "Refusing download dir '", QuotedPath(folder), "': ", reason);
    return false;
}

} // namespace

bool PrepareDownloadFolder(const std::string& folder)
{
    namespace fs = boost::filesystem;
    if (folder.empty())
        return true;
    struct stat info = {};
    if (::lstat(folder.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
            return Refuse(folder, std::strerror(errno));
        try
        {
            const fs::path parent = fs::path(folder).parent_path();
            if (!parent.empty() && !fs::is_directory(parent))
                return true;
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            {
                logLine(category, LogLevel::Error, "Can't create download dir '", QuotedPath(folder), "'.");
                return false;
            }
        }
        catch (const fs::filesystem_error& e)
        {
            logLine(category, LogLevel::Error, "Can't create download dir '", QuotedPath(folder), "': ", e.what());
            return false;
        }
        if (::lstat(folder.c_str(), &info) != 0)
            return Refuse(folder, std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode))
        return Refuse(folder, "it is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return Refuse(folder, "it is not a folder");
    if (info.st_uid != ::geteuid())
        return Refuse(folder, "it belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refuse(folder, "other users can write to it");
    return true;
}

} // namespace Corvane::UpdateManager
