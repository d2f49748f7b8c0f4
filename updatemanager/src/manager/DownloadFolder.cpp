#include "updatemanager/src/manager/DownloadFolder.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::UpdateManager;

// What keeps a folder from receiving downloads.
struct Obstacle
{
    enum class Kind
    {
        None,
        Refused,     // it exists and must not be used
        NotCreated,  // it is missing and could not be made
    };
    Kind kind = Kind::None;
    std::string cause;       // why; for a folder that could not be created, possibly empty
    std::string systemError; // for a folder that could not be created without a cause: the system's word

    bool blocks() const { return kind != Kind::None; }
    // The cause as a clause: "it belongs to another user".
    std::string clause() const
    {
        if (kind == Kind::Refused)
            return cause;
        const std::string& why = cause.empty() ? systemError : cause;
        return "it cannot be created" + (why.empty() ? std::string() : ": " + why);
    }
};

Obstacle Refused(std::string cause)
{
    return {Obstacle::Kind::Refused, std::move(cause), {}};
}

Obstacle NotCreated(std::string cause, int error = 0)
{
    return {Obstacle::Kind::NotCreated, std::move(cause), error != 0 ? std::strerror(error) : ""};
}

// Creates the missing folders on the way to `folder` (not `folder` itself), each with mode 0700; an
// existing one is left as it is. An obstacle when one of them cannot be made.
Obstacle CreateMissingParents(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (::mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return NotCreated("", errno);
    return {};
}

// Creates the missing `folder` (mode 0700) when its parent exists; `made` tells whether it is there now.
Obstacle CreateFolder(const std::string& folder, bool& made)
{
    namespace fs = boost::filesystem;
    made = false;
    try
    {
        const fs::path parent = fs::path(folder).parent_path();
        if (!parent.empty() && !fs::is_directory(parent))
            return {};
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return NotCreated("", errno);
    }
    catch (const fs::filesystem_error& e)
    {
        return NotCreated(e.what());
    }
    made = true;
    return {};
}

// Whether the existing folder described by `info` may receive downloads.
Obstacle CheckFolder(const std::string& folder, const struct stat& info)
{
    if (S_ISLNK(info.st_mode))
        return Refused("it is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return Refused("it is not a folder");
    if (info.st_uid != ::geteuid())
        return Refused("it belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refused("other users can write to it");
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Refused("this user cannot write to it");
    return {};
}

// What keeps `folder` from receiving downloads; a missing one is created first (with its missing parents
// when `withParents` is set, otherwise only when its parent exists).
Obstacle Inspect(const std::string& folder, bool withParents)
{
    struct stat info = {};
    if (::lstat(folder.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
            return Refused(std::strerror(errno));
        const Obstacle parents = withParents ? CreateMissingParents(folder) : Obstacle{};
        if (parents.blocks())
            return parents;
        bool made = false;
        const Obstacle creation = CreateFolder(folder, made);
        if (creation.blocks())
            return creation;
        // A missing parent is left to the download, unless the parents were to be made here.
        if (!made)
            return withParents ? NotCreated("", ENOTDIR) : Obstacle{};
        if (::lstat(folder.c_str(), &info) != 0)
            return Refused(std::strerror(errno));
    }
    return CheckFolder(folder, info);
}

void LogObstacle(const std::string& folder, const Obstacle& obstacle)
{
    if (obstacle.kind == Obstacle::Kind::Refused)
        logLine(category, LogLevel::Error, "Refusing download dir '", QuotedPath(folder), "': ", obstacle.cause);
    else if (obstacle.cause.empty())
        logLine(category, LogLevel::Error, "Can't create download dir '", QuotedPath(folder), "'.");
    else
        logLine(category, LogLevel::Error, "Can't create download dir '", QuotedPath(folder), "': ", obstacle.cause);
}

std::string Sentence(const std::string& folder, const Obstacle& obstacle)
{
    if (obstacle.kind == Obstacle::Kind::Refused)
        return "the download folder \"" + folder + "\" cannot be used: " + obstacle.cause;
    // "it cannot be created: ..." told of the folder by its name.
    return "the download folder \"" + folder + "\"" + obstacle.clause().substr(2);
}

} // namespace

bool PrepareDownloadFolder(const std::string& folder, std::string* why)
{
    if (folder.empty())
        return true;
    const Obstacle obstacle = Inspect(folder, false);
    if (!obstacle.blocks())
        return true;
    LogObstacle(folder, obstacle);
    if (why != nullptr)
        *why = Sentence(folder, obstacle);
    return false;
}

bool PreparePrivateFolder(const std::string& folder, std::string* why)
{
    const Obstacle obstacle = folder.empty() ? NotCreated("no folder is named") : Inspect(folder, true);
    if (!obstacle.blocks())
        return true;
    logLine(category, LogLevel::Error, "Refusing the private folder '", QuotedPath(folder), "': ", obstacle.clause());
    if (why != nullptr)
        *why = "the folder \"" + folder + "\" cannot be used: " + obstacle.clause();
    return false;
}

DownloadFolderChoice ChooseDownloadFolder(const std::string& shared, const std::string& own)
{
    if (shared.empty())
        return {shared, {}, {}};
    const Obstacle refusal = Inspect(shared, false);
    if (!refusal.blocks() || own.empty() || own == shared)
        return {shared, {}, {}};
    const Obstacle ownRefusal = Inspect(own, true);
    if (!ownRefusal.blocks())
    {
        logLine(category, LogLevel::Warning, "Download dir '", QuotedPath(shared), "' cannot be used (",
                refusal.clause(), "): downloading into '", QuotedPath(own), "' instead");
        return {own, {}, Sentence(shared, refusal)};
    }
    logLine(category, LogLevel::Error, "Neither download dir '", QuotedPath(shared), "' (", refusal.clause(),
            ") nor '", QuotedPath(own), "' (", ownRefusal.clause(), ") can be used");
    return {own, "neither the shared download folder \"" + shared + "\" (" + refusal.clause() +
                     ") nor this user's own \"" + own + "\" (" + ownRefusal.clause() + ") can be used",
            {}};
}

} // namespace Corvane::UpdateManager
