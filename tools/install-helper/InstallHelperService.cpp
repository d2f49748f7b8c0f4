#include "tools/install-helper/InstallHelperService.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/PlistDictionary.h"
#include "platform/SystemRoot.h"
#include "platform/UniqueDescriptor.h"
#include "platform/TrustedFolder.h"
#include "tools/install-helper/PackageArchive.h"
#include "updatemanager/src/scanner/BundleVersion.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

extern char** environ;

namespace Corvane::InstallHelper {
namespace {

const std::string ok = "ok";

std::string failure(const std::string& reason) { return "error: " + reason; }
// The answer for a package that was not taken because it cannot be trusted: the updater must not hand it
// to anyone else either.
std::string refusal(const std::string& reason) { return "refused: " + reason; }

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A text in double quotes at the start of `text`; the rest after the closing quote goes to `rest`.
bool takeQuoted(const std::string& text, std::string& quoted, std::string& rest)
{
    if (text.empty() || text.front() != '"')
        return false;
    const std::size_t close = text.find('"', 1);
    if (close == std::string::npos)
        return false;
    quoted = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    return true;
}

} // namespace

InstallHelperService::InstallHelperService(std::string rootFolder, std::string infoPlistPath)
    : root(std::move(rootFolder)), infoPlist(std::move(infoPlistPath))
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
}

std::string InstallHelperService::handle(const std::string& command, uid_t requester)
{
    std::string reply;
    if (command == "GETVERSION")
    {
        // Answered at once, even while a long install runs: a client that waits too long for it takes the
        // helper for missing and installs another one.
        reply = version();
    }
    else
    {
        // Commands that change the system run one at a time.
        std::lock_guard<std::mutex> lock(commandMutex);
        if (startsWith(command, "INSTALL "))
            reply = install(command.substr(8), requester);
        else if (startsWith(command, "UNINSTA "))
            reply = uninstall(command.substr(8));
        else if (command == "CREAKVT")
            reply = createProductFolder();
        else
            reply = failure("unknown command");
    }

    logLine(LogCategory::Install, LogLevel::Info, " Helper command \"", command, "\" -> \"", reply, "\"");
    return reply;
}

std::string InstallHelperService::version() const
{
    PlistDictionary plist;
    return plist.load(infoPlist) ? UpdateManager::BundleVersion(plist) : std::string();
}

std::string InstallHelperService::install(const std::string& arguments, uid_t requester) const
{
    // [ "home" blank ] blank "COMMAND" blank "package"
    std::string home, rest = arguments, package, tail;
    if (!rest.empty() && rest.front() == '"')
    {
        if (!takeQuoted(rest, home, rest) || !startsWith(rest, " "))
            return failure("malformed install command");
        rest.erase(0, 1);
    }
    if (!startsWith(rest, " COMMAND ") || !takeQuoted(rest.substr(9), package, tail) || !tail.empty() || package.empty())
        return failure("malformed install command");

    std::string error;
    bool packageRefused = false;
    if (!PackageArchive(package).installUnder(root, requester, error, packageRefused))
        return packageRefused ? refusal(error) : failure(error);
    return ok;
}

std::string InstallHelperService::uninstall(const std::string& arguments) const
{
    std::string program, tail;
    if (!takeQuoted(arguments, program, tail) || !tail.empty() || program.empty())
        return failure("malformed uninstall command");

    // Run by its path with its own name as the only argument: no shell ever sees the text.
    std::vector<char*> argv = {program.data(), nullptr};
    pid_t child = 0;
    const int started = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (started != 0)
        return failure("cannot run " + program + ": " + std::strerror(started));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
            return failure("lost the uninstaller " + program);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failure("uninstaller " + program + " failed (status " + std::to_string(status) + ")");
    return ok;
}

std::string InstallHelperService::createProductFolder() const
{
    // The root and every folder below it: walked without following links, each one checked.
    std::string error;
    Platform::UniqueDescriptor folder = Platform::openTrustedFolder(root, 0755, error);
    if (!folder)
        return failure("refused the root folder: " + error);
    std::istringstream elements(Platform::productFolderPath);
    std::string element;
    while (std::getline(elements, element, '/'))
    {
        if (element.empty())
            continue;
        folder = Platform::openTrustedFolderAt(folder.get(), element, 0755, true, error);
        if (!folder)
            return failure("refused the product folder: " + error);
    }
    return ok;
}

} // namespace Corvane::InstallHelper
