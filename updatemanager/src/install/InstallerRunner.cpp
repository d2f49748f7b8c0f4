#include "updatemanager/src/install/InstallerRunner.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "platform/OpenFileService.h"
#include "platform/PlatformService.h"
#include "updatemanager/src/helper/InstallHelperClient.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

#include <cstdlib>

namespace Corvane::UpdateManager {

bool RunInstaller(const std::string& path, bool silent)
{
    auto& log = CSingleton<CLog>::getInstance();
    log.log(LogCategory::Install, LogLevel::Notice,
            std::string("Open") + (silent ? " silent" : "") + " installer " + path);
    if (!silent)
    {
        Platform::PlatformService<Platform::OpenFileService>::get().openAndWait(path);
        return true;
    }
    const char* home = std::getenv("HOME");
    const std::string homePart = home != nullptr ? "\"" + std::string(home) + "\" " : std::string();
    const std::string command = "INSTALL " + homePart + " COMMAND \"" + path + "\"";
    log.log(LogCategory::Install, LogLevel::Notice, "Silent install started (home: " + homePart + ")");
    // The helper's command line cannot carry a double quote inside a quoted part.
    if (path.find('"') != std::string::npos || (home != nullptr && std::string(home).find('"') != std::string::npos))
        return false;
    return SendHelperCommand(command);
}

bool MayHandToHelper(const std::string& target, const std::string& folder, bool verified, const std::string& shown)
{
    auto refuse = [&](const std::string& why) {
        CSingleton<CLog>::getInstance().log(LogCategory::Install, LogLevel::Error,
                                            "Refusing to hand " + QuotedPath(shown) + " to the install helper: "
                                                + why);
        return false;
    };
    if (!verified)
        return refuse("no checksum verified it");
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(boost::filesystem::symlink_status(target, ec)))
        return refuse("it is not a regular file");
    const auto realParent = boost::filesystem::canonical(boost::filesystem::path(target).parent_path(), ec);
    if (ec)
        return refuse(ec.message());
    const auto realFolder = boost::filesystem::canonical(folder, ec);
    if (ec || realParent != realFolder)
        return refuse("it is not in " + QuotedPath(folder));
    return true;
}

} // namespace Corvane::UpdateManager
