#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/ArchiveExtractor.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/install/InstallStatus.h"
#include "updatemanager/src/install/InstallTarget.h"
#include "updatemanager/src/install/InstallerRunner.h"
#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/install/InstallerType.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

namespace Corvane::UpdateManager {

void InstallSingleFile(Installer& installer)
{
    auto& log = CSingleton<CLog>::getInstance();
    const std::string file = installer.installerFile;
    log.log(LogCategory::Install, LogLevel::Notice, "Run " + file + " " + installer.runArguments);
    installer.installProgress = -1.0;
    try
    {
        // Opened once, without following a link: the bytes checked are the bytes installed.
        const InstallerSnapshot snapshot(file);
        if (snapshot.outcome() == InstallerSnapshot::Outcome::Missing)
        {
            log.log(LogCategory::Install, LogLevel::Error, QuotedPath(file) + " does not exist");
            installer.errorText = "Install dont exist " + file + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
            return;
        }
        if (snapshot.outcome() == InstallerSnapshot::Outcome::Refused)
        {
            logLine(LogCategory::Install, LogLevel::Error, "Failed to run installer: ", QuotedPath(file), " ",
                    snapshot.error());
            installer.errorText = "Failed to run installer " + file + " " + snapshot.error() + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
            return;
        }
        const bool verified = !installer.checksum.empty();
        if (verified && installer.checksum != snapshot.checksum())
        {
            log.log(LogCategory::Install, LogLevel::Error, "Invalid checksum of installer " + file);
            installer.errorText = "Checksum failed " + file + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
            return;
        }

        const std::string type = InstallerType(file);
        if (type == ".zip")
        {
            if (ExtractArchive(installer, file, snapshot.path()))
            {
                SetInstallStatus(installer, ProductStatus::InstallComplete);
            }
            else
            {
                SetInstallStatus(installer, ProductStatus::Error);
                log.log(LogCategory::Install, LogLevel::Error, "Unzip failed of installer " + file);
                installer.errorText = "Unzip failed " + file + "\n";
            }
            return;
        }

        InstallTarget target(file, snapshot.path(), type);
        if (boost::filesystem::exists(target.path()) && target.run(installer.silent, verified))
        {
            SetInstallStatus(installer, ProductStatus::InstallComplete);
        }
        else if (installer.silent && RunInstaller(file, false))
        {
            log.log(LogCategory::Install, LogLevel::Notice,
                    "Install firstly failed with silent install then succeed for installer " + file);
            SetInstallStatus(installer, ProductStatus::InstallComplete);
        }
        else
        {
            log.log(LogCategory::Install, LogLevel::Error, "Error during install of " + target.path());
            installer.errorText += "\nInstall failed " + target.path() + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
        }
        target.release();
    }
    catch (const boost::filesystem::filesystem_error& e)
    {
        log.log(LogCategory::Install, LogLevel::Error, std::string("Failed to run installer: ") + e.what());
        installer.errorText = "Failed to run installer " + file + " " + e.what() + "\n";
        SetInstallStatus(installer, ProductStatus::InstallError);
    }
}

} // namespace Corvane::UpdateManager
