/*
 * Installs one downloaded file and leaves the result in the installer's status and error text. The
 * file must exist and match its checksum, if it has one, before its type is looked up; a ZIP
 * archive is then extracted, and anything else is run through an InstallTarget. A silent run that
 * fails gets a second, non-silent attempt. Failures are reported through the status, file system
 * exceptions included.
 */
#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "updatemanager/src/ArchiveExtractor.h"
#include "updatemanager/src/FileMd5.h"
#include "updatemanager/src/InstallProcedures.h"
#include "updatemanager/src/InstallStatus.h"
#include "updatemanager/src/InstallTarget.h"
#include "updatemanager/src/InstallerRunner.h"
#include "updatemanager/src/InstallerType.h"
#include "updatemanager/src/QuotedPath.h"

#include <boost/filesystem.hpp>

namespace Corvane::UpdateManager {

void InstallSingleFile(Installer& installer)
{
    auto& log = CSingleton<CLog>::getInstance();
    const std::string file = installer.installerFile;
    log.log("install", LogLevel::Notice, "Run " + file + " " + installer.runArguments);
    installer.installProgress = -1.0;
    try
    {
        if (!boost::filesystem::exists(file))
        {
            log.log("install", LogLevel::Error, QuotedPath(file) + " does not exist");
            installer.errorText = "Install dont exist " + file + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
            return;
        }
        // An empty checksum skips the comparison, and the target's run is told that nothing was
        // verified.
        const bool verified = !installer.checksum.empty();
        // The text is compared exactly, and FileMd5() writes lower-case digits, so a checksum in
        // upper case does not match.
        if (verified && installer.checksum != FileMd5(file))
        {
            log.log("install", LogLevel::Error, "Invalid checksum of installer " + file);
            installer.errorText = "Checksum failed " + file + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
            return;
        }

        const std::string type = InstallerType(file);
        if (type == ".zip")
        {
            if (ExtractArchive(installer, file))
            {
                SetInstallStatus(installer, ProductStatus::InstallComplete);
            }
            else
            {
                // A failed extraction ends in Error, where the other failures here end in
                // InstallError.
                SetInstallStatus(installer, ProductStatus::Error);
                log.log("install", LogLevel::Error, "Unzip failed of installer " + file);
                installer.errorText = "Unzip failed " + file + "\n";
            }
            return;
        }

        InstallTarget target(file, type);
        // The target's path is checked first, so nothing is run from a path that does not exist; a
        // silent install still goes on to the second attempt.
        if (boost::filesystem::exists(target.path()) && target.run(installer.silent, verified))
        {
            SetInstallStatus(installer, ProductStatus::InstallComplete);
        }
        else if (installer.silent && RunInstaller(file, false))
        {
            log.log("install", LogLevel::Notice,
                    "Install firstly failed with silent install then succeed for installer " + file);
            SetInstallStatus(installer, ProductStatus::InstallComplete);
        }
        else
        {
            log.log("install", LogLevel::Error, "Error during install of " + target.path());
            // Appended, unlike the other messages, so that text already recorded is kept.
            installer.errorText += "\nInstall failed " + target.path() + "\n";
            SetInstallStatus(installer, ProductStatus::InstallError);
        }
        // Reached after success and failure alike, once the log and error text have used the
        // target's path.
        target.release();
    }
    catch (const boost::filesystem::filesystem_error& e)
    {
        log.log("install", LogLevel::Error, std::string("Failed to run installer: ") + e.what());
        installer.errorText = "Failed to run installer " + file + " " + e.what() + "\n";
        SetInstallStatus(installer, ProductStatus::InstallError);
    }
}

} // namespace Corvane::UpdateManager
