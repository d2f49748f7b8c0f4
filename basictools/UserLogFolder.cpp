/*
 * Derives the log folder from HOME and, in a separate step, creates and checks it; an empty path
 * from the first step becomes an error text in the second.
 */
#include "basictools/UserLogFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Corvane {

std::string userLogFolderPath()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return std::string();
    std::string folder = home;
    // "/home/a/" becomes "/home/a", so the joined path has no double slash; "/" becomes empty,
    // giving "/Library/Logs/Corvane".
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder + "/Library/Logs/Corvane";
}

namespace {

// Creates each missing folder of `folder` (mode 0700); an existing one is left as it is.
void createMissingFolders(const std::string& folder)
{
    // Searching from 1 skips the root slash: "/a/b" creates "/a", then "/a/b", as substr with npos
    // takes the whole path.
    for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1))
    {
        const std::string step = folder.substr(0, slash);
        if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

} // namespace

std::string prepareUserLogFolder(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return "no home folder (HOME is not set)";
    createMissingFolders(folder);
    struct stat info{};
    // lstat does not follow a link in the last element, so the S_ISLNK test can see it.
    if (::lstat(folder.c_str(), &info) != 0)
        return folder + " cannot be created: " + std::strerror(errno);
    if (S_ISLNK(info.st_mode))
        return folder + " is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    if (info.st_uid != ::geteuid())
        return folder + " belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return folder + " can be written by other users";
    return std::string();
}

} // namespace Corvane
