#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/ArchiveExtractor.h"
#include "updatemanager/src/install/InstallLock.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/install/InstallStatus.h"
#include "updatemanager/src/install/InstallTarget.h"
#include "updatemanager/src/install/InstallerRunner.h"
#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/install/InstallerType.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace Corvane::UpdateManager {

void InstallComponents(Installer& installer)
{
    installer.installProgress = -1.0;
    if (!installer.selectedComponent.empty())
    {
        const auto selected = std::find_if(
            installer.components.begin(), installer.components.end(),
            [&](const InstallerComponent& c) { return c.identifier == installer.selectedComponent; });
        if (selected != installer.components.end()
            && InstallComponent(installer.selectedComponent, installer, *selected))
            SetInstallStatus(installer, ProductStatus::InstallComplete);
        return;
    }
    for (InstallerComponent& component : installer.components)
    {
        if (!InstallComponent({}, installer, component))
        {
            CSingleton<CLog>::getInstance().log(LogCategory::Install, LogLevel::Error,
                                                "Failed to run installer: " + QuotedPath(component.localFile));
            SetInstallStatus(installer, ProductStatus::InstallError);
            return;
        }
    }
    SetInstallStatus(installer, ProductStatus::InstallComplete);
}

bool InstallComponent(const std::string& selected, Installer& installer, InstallerComponent& component)
{
    if (selected.empty() && component.state != static_cast<std::int32_t>(ProductStatus::InstallerAvailable))
        return true;
    auto& log = CSingleton<CLog>::getInstance();
    const std::string file = component.localFile;
    log.log(LogCategory::Install, LogLevel::Notice, "Run " + file + " " + installer.runArguments);
    const InstallLock lock(installer, file);
    try
    {
        // Opened once, without following a link: the bytes checked are the bytes installed.
        const InstallerSnapshot snapshot(file);
        if (snapshot.outcome() == InstallerSnapshot::Outcome::Missing)
        {
            log.log(LogCategory::Install, LogLevel::Error, QuotedPath(file) + " does not exist");
            installer.errorText = "File not existing " + file + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
            return false;
        }
        if (snapshot.outcome() == InstallerSnapshot::Outcome::Refused)
        {
            logLine(LogCategory::Install, LogLevel::Error, "Failed to run installer: ", QuotedPath(file), " ",
                    snapshot.error());
            installer.errorText = "Failed to run installer " + file + " " + snapshot.error() + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
            return false;
        }
        const bool verified = !component.checksum.empty();
        if (verified && component.checksum != snapshot.checksum())
        {
            log.log(LogCategory::Install, LogLevel::Error, "Invalid checksum of installer " + file);
            installer.errorText = "Checksum failed " + file + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
            return false;
        }

        const std::string type = InstallerType(file);
        if (type == ".zip")
        {
            if (ExtractArchive(installer, file, snapshot.path()))
            {
                SetComponentState(component, ProductStatus::InstallComplete);
                SetInstallStatus(installer, ProductStatus::InstallInProgress);
                return true;
            }
            SetComponentState(component, ProductStatus::Error);
            SetInstallStatus(installer, ProductStatus::Error);
            log.log(LogCategory::Install, LogLevel::Error, "Unzip failed for installer " + file);
            installer.errorText = "Unzip failed " + file + "\n";
            return false;
        }

        InstallTarget target(file, snapshot.path(), type);
        bool installed = false;
        if (!boost::filesystem::exists(target.path()))
        {
            log.log(LogCategory::Install, LogLevel::Error, "Cannot find install file " + QuotedPath(target.path()));
            SetInstallStatus(installer, ProductStatus::InstallError);
        }
        else if (target.run(installer.silent, verified))
        {
            log.log(LogCategory::Install, LogLevel::Notice, "Install ok for installer " + QuotedPath(target.path()));
            installed = true;
        }
        else if (installer.silent && RunInstaller(target.path(), false))
        {
            log.log(LogCategory::Install, LogLevel::Notice,
                    "Install firstly failed with silent install then succeed for installer " + target.path());
            installed = true;
        }
        else
        {
            log.log(LogCategory::Install, LogLevel::Error, "Error during install of " + QuotedPath(target.path()));
            installer.errorText += "\nInstall failed " + file + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
        }
        if (installed)
        {
            SetComponentState(component, ProductStatus::InstallComplete);
            SetInstallStatus(installer, ProductStatus::InstallInProgress);
        }
        target.release();
        return installed;
    }
    catch (const boost::filesystem::filesystem_error& e)
    {
        log.log(LogCategory::Install, LogLevel::Error, std::string("Failed to run installer: ") + e.what());
        installer.errorText = "Failed to run installer " + file + " " + e.what() + "\n";
        SetInstallStatus(installer, ProductStatus::InstallError);
        return false;
    }
}

} // namespace Corvane::UpdateManager
