#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/ArchiveExtractor.h"
#include "updatemanager/src/install/HandToUser.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/install/InstallStatus.h"
#include "updatemanager/src/install/InstallTarget.h"
#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/install/InstallerType.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::Install;

// Whether the snapshot of `file` may be installed: it was made, and its bytes match the checksum when one
// is known. Otherwise the failure is logged and left in the installer.
bool Usable(Installer& installer, const InstallerSnapshot& snapshot, const std::string& file)
{
    if (snapshot.outcome() == InstallerSnapshot::Outcome::Missing)
    {
        logLine(category, LogLevel::Error, QuotedPath(file), " does not exist");
        installer.errorText = "Install dont exist " + file + "\n";
    }
    else if (snapshot.outcome() == InstallerSnapshot::Outcome::Refused)
    {
        logLine(category, LogLevel::Error, "Failed to run installer: ", QuotedPath(file), " ", snapshot.error());
        installer.errorText = "Failed to run installer " + file + " " + snapshot.error() + "\n";
    }
    else if (!installer.checksum.empty() && installer.checksum != snapshot.checksum())
    {
        logLine(category, LogLevel::Error, "Invalid checksum of installer ", file);
        installer.errorText = "Checksum failed " + file + "\n";
    }
    else
        return true;
    SetInstallStatus(installer, ProductStatus::InstallError);
    return false;
}

void Unzip(Installer& installer, const std::string& file, const InstallerSnapshot& snapshot)
{
    std::string failure;
    if (ExtractArchive(installer, file, snapshot.path(), failure))
    {
        SetInstallStatus(installer, ProductStatus::InstallComplete);
        return;
    }
    logLine(category, LogLevel::Error, "Unzip failed of installer ", file);
    installer.errorText = "Unzip failed " + file + ": " + failure + "\n";
    SetInstallStatus(installer, ProductStatus::Error);
}

// Runs the installer (or the package inside the disk image), silently when asked. A silent run that fails
// or is refused hands the checked installer to the user instead, which leaves the update not installed.
void Run(Installer& installer, const std::string& file, InstallerSnapshot& snapshot, const std::string& type)
{
    InstallTarget target(file, snapshot.path(), type);
    const bool verified = !installer.checksum.empty();
    if (boost::filesystem::exists(target.path()) && target.run(installer.silent, verified))
    {
        SetInstallStatus(installer, ProductStatus::InstallComplete);
        return;
    }
    // Detached first: the user is given the image, which they may then mount themselves.
    target.release();
    if (installer.silent)
    {
        HandToUser(installer, snapshot, file);
        return;
    }
    logLine(category, LogLevel::Error, "Error during install of ", target.path());
    installer.errorText += "\nInstall failed " + target.path() + "\n";
    SetInstallStatus(installer, ProductStatus::InstallError);
}

} // namespace

void InstallSingleFile(Installer& installer)
{
    const std::string file = installer.installerFile;
    logLine(category, LogLevel::Notice, "Run ", file, " ", installer.runArguments);
    installer.installProgress = -1.0;
    try
    {
        // Opened once, without following a link: the bytes checked are the bytes installed.
        InstallerSnapshot snapshot(file);
        if (!Usable(installer, snapshot, file))
            return;
        const std::string type = InstallerType(file);
        if (type == ".zip")
            Unzip(installer, file, snapshot);
        else
            Run(installer, file, snapshot, type);
    }
    catch (const boost::filesystem::filesystem_error& e)
    {
        logLine(category, LogLevel::Error, "Failed to run installer: ", e.what());
        installer.errorText = "Failed to run installer " + file + " " + e.what() + "\n";
        SetInstallStatus(installer, ProductStatus::InstallError);
    }
}

} // namespace Corvane::UpdateManager
