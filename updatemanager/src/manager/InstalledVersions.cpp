#include "updatemanager/src/manager/InstalledVersions.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/UserLogFolder.h"
#include "platform/UniqueDescriptor.h"
#include "platform/WriteAll.h"
#include "updatemanager/src/model/JsonNesting.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

using boost::property_tree::ptree;

constexpr std::string_view category = LogCategory::UpdateManager;
constexpr off_t largestFile = 256 * 1024;
constexpr std::size_t deepestNesting = 8;

// The file's text when it is this user's own regular file (not a link, not writable by others) of a sane
// size; nullopt, with why, otherwise. Nothing at `path` is an empty text.
std::optional<std::string> ReadPrivateFile(const std::string& path, std::string& why)
{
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
    else if (info.st_size > largestFile)
        why = "it is larger than " + std::to_string(largestFile) + " bytes";
    if (!why.empty())
        return std::nullopt;
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    if (::read(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    {
        why = "it cannot be read";
        return std::nullopt;
    }
    return text;
}

// The file's products ("installed": [{"product_sku", "version"}, ...]); an empty tree, with a log line, for
// a file that cannot be used.
ptree ReadInstalled(const std::string& path)
{
    std::string why;
    const std::optional<std::string> text = ReadPrivateFile(path, why);
    ptree tree;
    try
    {
        if (text && !text->empty())
        {
            if (JsonNestingDepth(*text, deepestNesting) > deepestNesting)
                throw std::runtime_error("nested too deeply");
            std::istringstream in(*text);
            boost::property_tree::read_json(in, tree);
            return tree.get_child("installed", ptree());
        }
    }
    catch (const std::exception& error)
    {
        why = error.what();
    }
    if (!why.empty())
        logLine(category, LogLevel::Warning, "Ignoring the record of installed versions \"", path, "\": ", why);
    return ptree();
}

// Writes `text` as the file `path`, through a fresh file beside it (mode 0600) renamed into place.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& why)
{
    std::string temporary = path + ".XXXXXX";
    const Platform::UniqueDescriptor file(::mkstemp(temporary.data()));
    if (!file)
    {
        why = std::strerror(errno);
        return false;
    }
    const bool written = ::fchmod(file.get(), 0600) == 0 && Platform::writeAll(file.get(), text.data(), text.size())
                         && ::fsync(file.get()) == 0;
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    why = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
}

} // namespace

std::string InstalledVersions::defaultPath()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/Library/Application Support/Corvane/" + fileName;
}

InstalledVersions::InstalledVersions(std::string path_) : path(std::move(path_)) {}

std::string InstalledVersions::last(const std::string& sku) const
{
    if (path.empty())
        return {};
    for (const auto& [name, entry] : ReadInstalled(path))
    {
        (void)name;
        if (entry.get<std::string>("product_sku", "") == sku)
            return entry.get<std::string>("version", "");
    }
    return {};
}

bool InstalledVersions::remember(const std::string& sku, const std::string& version) const
{
    std::string why = path.empty() ? "no home folder (HOME is not set)" : std::string();
    if (why.empty())
        why = prepareUserLogFolder(boost::filesystem::path(path).parent_path().string());
    if (why.empty())
    {
        ptree installed;
        for (const auto& [name, entry] : ReadInstalled(path))
            if (entry.get<std::string>("product_sku", "") != sku)
                installed.push_back({name, entry});
        ptree entry;
        entry.put("product_sku", sku);
        entry.put("version", version);
        installed.push_back({"", entry});
        ptree tree;
        tree.add_child("installed", installed);
        std::ostringstream text;
        boost::property_tree::write_json(text, tree);
        if (ReplaceFile(path, text.str(), why))
            return true;
    }
    logLine(category, LogLevel::Warning, "Cannot record version ", version, " of ", sku, " as installed in \"", path,
            "\": ", why);
    return false;
}

} // namespace Corvane::UpdateManager
