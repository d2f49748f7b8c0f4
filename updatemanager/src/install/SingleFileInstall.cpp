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
#include "updatemanager/src/install/RoomFailure.h"
#include "updatemanager/src/install/StreamedUnpack.h"

#include <boost/filesystem.hpp>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::Install;

// An archive refused as such (it would write outside its place, expand too far, and the like) is deleted
// with its confirmation file: nobody is to be offered it again. One that its disk has too little room for
// goes too, with everything else of the update, and the failure says how much room it needs.
void UnzipFailed(Installer& installer, const std::string& file, const ExtractFailure& failure)
{
    if (failure.noRoom)
    {
        FailForRoom(installer, file, failure.shortage);
        SetInstallStatus(installer, ProductStatus::Error);
        return;
    }
    logLine(category, LogLevel::Error, "Unzip failed of installer ", file, failure.refused ? ": it is deleted" : "");
    const std::string errorText = "Unzip failed " + file + ": " + failure.text + "\n";
    const std::string text = "the downloaded archive " + QuotedPath(file) + " could not be unpacked: " + failure.text;
    if (failure.refused)
        DiscardRefusedRelease(installer, file, errorText, {UpdateFailure::Code::ArchiveRefused, text});
    else
    {
        installer.errorText = errorText;
        installer.failure = {UpdateFailure::Code::ArchiveFailed, text};
    }
    SetInstallStatus(installer, ProductStatus::Error);
}

// Installs what was unpacked while the archive downloaded, when that can be used; false when the install
// goes the usual way.
bool UnzipStreamed(Installer& installer, const std::string& file)
{
    if (!installer.streamed || installer.streamed->file() != file)
        return false;
    ExtractFailure failure;
    const StreamedUnpack::Outcome outcome = installer.streamed->install(installer, failure);
    switch (outcome)
    {
    case StreamedUnpack::Outcome::Installed:
        SetInstallStatus(installer, ProductStatus::InstallComplete);
        return true;
    case StreamedUnpack::Outcome::Failed:
        // What was staged goes before the download does: nothing of the update is left.
        installer.streamed.reset();
        UnzipFailed(installer, file, failure);
        return true;
    case StreamedUnpack::Outcome::Refused:
        return true;
    case StreamedUnpack::Outcome::Unused:
        break;
    }
    return false;
}

void Unzip(Installer& installer, const std::string& file, const InstallerSnapshot& snapshot)
{
    installer.installProgress = 0.0;
    const auto progress = [&installer](double done) { installer.installProgress = done; };
    ExtractFailure failure;
    if (ExtractArchive(installer, file, snapshot.descriptor(), failure, progress))
    {
        SetInstallStatus(installer, ProductStatus::InstallComplete);
        return;
    }
    UnzipFailed(installer, file, failure);
}

// Runs the installer (or the package inside the disk image), silently when asked. A silent run that fails
// hands the checked installer to the user instead, which leaves the update not installed; one whose package
// the helper refused as untrustworthy deletes the download and gives nobody anything; a run asked for by
// the user whose target was refused (InstallTarget) fails with the reason.
void Run(Installer& installer, const std::string& file, InstallerSnapshot& snapshot, const std::string& type)
{
    InstallTarget target(file, snapshot, type);
    const bool verified = InstallerVerified(snapshot, installer.checksum, ExpectedRelease::OfInstaller(installer));
    std::string helperRefusal;
    if (boost::filesystem::exists(target.path()) && target.run(installer.silent, verified, &helperRefusal))
    {
        SetInstallStatus(installer, ProductStatus::InstallComplete);
        return;
    }
    // Detached first: the user is given the image, which they may then mount themselves.
    target.release();
    if (RefusedByHelper(installer, file, helperRefusal))
        return;
    if (installer.silent)
    {
        HandToUser(installer, snapshot, file);
        return;
    }
    if (TargetRefused(installer, target, file))
        return;
    logLine(category, LogLevel::Error, "Error during install of ", target.path());
    installer.errorText += "\nInstall failed " + target.path() + "\n";
    installer.failure = {UpdateFailure::Code::InstallFailed, "the installer " + QuotedPath(target.path()) +
                                                                 " could not be run"};
    SetInstallStatus(installer, ProductStatus::InstallError);
}

// With trusted keys, a release that is not newer than the installed one is not installed: an older
// release may be one whose faults a newer one mended.
bool RefusedAsRollback(Installer& installer, const ExpectedRelease& expected)
{
    const std::string refusal = expected.rollback(installer.newerThan);
    if (refusal.empty())
        return false;
    logLine(category, LogLevel::Error, "Refusing ", QuotedPath(installer.installerFile), ": ", refusal,
            ": nothing is installed, the download and its confirmation file are deleted");
    DiscardRefusedRelease(installer, installer.installerFile, "Install refused " + refusal + "\n",
                          {UpdateFailure::Code::ReleaseRefused, "the install was refused: " + refusal});
    SetInstallStatus(installer, ProductStatus::InstallError);
    return true;
}

} // namespace

void InstallSingleFile(Installer& installer)
{
    const std::string file = installer.installerFile;
    logLine(category, LogLevel::Notice, "Run ", file, " ", installer.runArguments);
    installer.installProgress = -1.0;
    try
    {
        const ExpectedRelease expected = ExpectedRelease::OfInstaller(installer);
        if (RefusedAsRollback(installer, expected))
            return;
        const bool streamedInstall = InstallerType(file) == ".zip" && UnzipStreamed(installer, file);
        // What was staged during the download goes now: committed, or of no use to the usual install.
        installer.streamed.reset();
        if (streamedInstall)
            return;
        // Opened once, without following a link: the bytes checked are the bytes installed.
        // The bar follows the copy, then the unpack or the install.
        InstallerSnapshot snapshot(file, expected.checked(), [&installer](double done) {
            installer.installProgress = done;
        });
        if (!SnapshotUsable(installer, snapshot, file, installer.checksum, expected, "Install dont exist "))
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
        installer.failure = {UpdateFailure::Code::InstallerUnusable,
                             "the downloaded installer " + QuotedPath(file) + " could not be used: " + e.what()};
        SetInstallStatus(installer, ProductStatus::InstallError);
    }
}

} // namespace Corvane::UpdateManager
