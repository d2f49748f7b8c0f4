/*
 * Starts an installer in one of two ways: opened for the user with the system's open tool, or sent
 * as a command to the install helper. MayHandToHelper is the check to make before a silent
 * RunInstaller, which does not repeat it. Failures come back as false, with a reason where the
 * caller gave a string for it.
 */
#include "updatemanager/src/install/InstallerRunner.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/OpenFileService.h"
#include "platform/PlatformService.h"
#include "updatemanager/src/helper/InstallHelperClient.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

#include <sys/wait.h>

#include <cstdlib>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::Install;

// What the wait status of the open tool says, when it is not a plain success.
std::string DescribeOpenFailure(int status)
{
    // Negative means there is no wait status to decode. Otherwise the macros split it: 256 reads
    // as exit code 1, and 9 as ended by signal 9.
    if (status < 0)
        return "the open tool could not be started";
    if (WIFEXITED(status))
        return "the open tool exited with code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "the open tool was ended by signal " + std::to_string(WTERMSIG(status));
    return "the open tool ended with status " + std::to_string(status);
}

} // namespace

bool RunInstaller(const std::string& path, bool silent, std::string* helperRefusal)
{
    logLine(category, LogLevel::Notice, "Open", silent ? " silent" : "", " installer ", path);
    if (!silent)
    {
        // The reason is dropped here because OpenForUser has already logged it.
        std::string failure;
        return OpenForUser(path, failure);
    }
    const char* home = std::getenv("HOME");
    const std::string homePart = home != nullptr ? "\"" + std::string(home) + "\" " : std::string();
    // With HOME set to /Users/me and the path /t/a.pkg, the command is: INSTALL "/Users/me"
    // COMMAND "/t/a.pkg". Without HOME the first quoted part is left out.
    const std::string command = "INSTALL " + homePart + " COMMAND \"" + path + "\"";
    logLine(category, LogLevel::Notice, "Silent install started (home: ", homePart, ")");
    // The helper's command line cannot carry a double quote inside a quoted part.
    if (path.find('"') != std::string::npos || (home != nullptr && std::string(home).find('"') != std::string::npos))
        return false;
    std::string why;
    const HelperAnswer answer = AskHelper(command, why);
    // Written only for a refusal. Other failures leave the caller's string as it was, and
    // RefusedByHelper takes an empty one to mean that the helper did not refuse.
    if (answer == HelperAnswer::Refused && helperRefusal != nullptr)
        *helperRefusal = why;
    return answer == HelperAnswer::Done;
}

bool OpenForUser(const std::string& path, std::string& failure)
{
    // Blocks until the open tool has ended; `failure` is written only when the status is not 0.
    const int status = Platform::PlatformService<Platform::OpenFileService>::get().openAndWait(path);
    if (status == 0)
        return true;
    failure = DescribeOpenFailure(status);
    logLine(category, LogLevel::Error, "Could not open ", QuotedPath(path), " for the user: ", failure);
    return false;
}

bool MayHandToHelper(const std::string& target, const std::string& folder, bool verified, const std::string& shown)
{
    auto refuse = [&](const std::string& why) {
        logLine(category, LogLevel::Error, "Refusing to hand ", QuotedPath(shown), " to the install helper: ", why);
        return false;
    };
    if (!verified)
        return refuse("no checksum verified it");
    boost::system::error_code ec;
    // The link itself is examined, not what it points to, so a symbolic link is refused, as is a
    // missing file.
    if (!boost::filesystem::is_regular_file(boost::filesystem::symlink_status(target, ec)))
        return refuse("it is not a regular file");
    const auto realParent = boost::filesystem::canonical(boost::filesystem::path(target).parent_path(), ec);
    if (ec)
        return refuse(ec.message());
    // Both folders are resolved before comparing, so two spellings of one folder match. The parent
    // must be the folder itself: with /a/b, the target /a/b/c/x.pkg is refused.
    const auto realFolder = boost::filesystem::canonical(folder, ec);
    if (ec || realParent != realFolder)
        return refuse("it is not in " + QuotedPath(folder));
    return true;
}

} // namespace Corvane::UpdateManager
