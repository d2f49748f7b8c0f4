#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/helper/InstallHelperClient.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/install/InstallStatus.h"

namespace Corvane::UpdateManager {

void Uninstall(Installer& installer)
{
    const std::string& path = installer.uninstallerPath;
    logLine(LogCategory::Install, LogLevel::Notice, "Open", installer.silent ? " silent" : "", " uninstaller ", path);
    std::string quoted = path;
    if (quoted.empty() || quoted.front() != '"')
        quoted.insert(quoted.begin(), '"');
    if (quoted.size() < 2 || quoted.back() != '"')
        quoted.push_back('"');
    // A double quote inside the path would end the quoted part of the helper's command early.
    if (quoted.find('"', 1) != quoted.size() - 1)
        return;
    if (SendHelperCommand("UNINSTA " + quoted))
        SetInstallStatus(installer, ProductStatus::UninstallComplete);
}

} // namespace Corvane::UpdateManager
