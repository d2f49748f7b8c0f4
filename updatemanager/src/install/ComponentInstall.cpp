/*
 * Installs the components of a product, either the one selected or those waiting, in list order.
 * For each, InstallComponent takes the lock, opens a snapshot of the download and has it checked,
 * then passes that same snapshot to Unzip for an archive or to Run for anything else. The outcome
 * travels in two ways: the boolean tells the caller whether to go on, while the component's state
 * and the installer's status, error text and failure carry the details. InstallComponents alone
 * sets the installer's status to complete, after the last step succeeded.
 */
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/ArchiveExtractor.h"
#include "updatemanager/src/install/HandToUser.h"
#include "updatemanager/src/install/InstallLock.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/install/InstallStatus.h"
#include "updatemanager/src/install/InstallTarget.h"
#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/install/InstallerType.h"
#include "updatemanager/src/install/QuotedPath.h"
#include "updatemanager/src/install/RoomFailure.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::Install;

// Reads the archive through the snapshot's descriptor, so what is unpacked comes from the file
// that was opened and checked, even if another file has since taken its name. `file` only decides
// the destination and names the archive in messages.
bool Unzip(Installer& installer, InstallerComponent& component, const std::string& file,
           const InstallerSnapshot& snapshot)
{
    ExtractFailure failure;
    if (ExtractArchive(installer, file, snapshot.descriptor(), failure))
    {
        SetComponentState(component, ProductStatus::InstallComplete);
        // Only this component is finished, so the product stays in progress; InstallComponents
        // reports completion once no component is left to do.
        SetInstallStatus(installer, ProductStatus::InstallInProgress);
        return true;
    }
    SetComponentState(component, ProductStatus::Error);
    // Too little room is handled first and returns early, so it never reaches the branch below
    // that deletes the download.
    if (failure.noRoom)
    {
        FailForRoom(installer, file, failure.shortage);
        SetInstallStatus(installer, ProductStatus::Error);
        return false;
    }
    logLine(category, LogLevel::Error, "Unzip failed for installer ", file, failure.refused ? ": it is deleted" : "");
    const std::string text = "the downloaded archive " + QuotedPath(file) + " could not be unpacked: " + failure.text;
    // A refused archive would be refused again on the next try, so it is removed with its confirm
    // file. After any other failure the download stays and only the reason is recorded.
    if (failure.refused)
        DiscardRefusedRelease(installer, file, "Unzip failed " + file + ": " + failure.text + "\n",
                              {UpdateFailure::Code::ArchiveRefused, text});
    else
    {
        installer.errorText = "Unzip failed " + file + ": " + failure.text + "\n";
        installer.failure = {UpdateFailure::Code::ArchiveFailed, text};
    }
    SetInstallStatus(installer, ProductStatus::Error);
    return false;
}

// Runs the component's installer (or the package inside its disk image), silently when asked. A silent run
// that fails or is refused hands the checked download to the user instead, which leaves the component not
// installed; a run asked for by the user whose target was refused (InstallTarget) fails with the reason.
bool Run(Installer& installer, InstallerComponent& component, const std::string& file, InstallerSnapshot& snapshot)
{
    InstallTarget target(file, snapshot, InstallerType(file));
    // A refused target skips this test, so that its reason is not hidden behind "No installer
    // found"; TargetRefused deals with it further down.
    if (target.refusal().empty() && !boost::filesystem::exists(target.path()))
    {
        logLine(category, LogLevel::Error, "Cannot find install file ", QuotedPath(target.path()));
        installer.errorText = "No installer found in " + file + "\n";
        installer.failure = {UpdateFailure::Code::NoInstaller,
                             "the downloaded disk image " + QuotedPath(file) + " holds no installer"};
        SetInstallStatus(installer, ProductStatus::InstallError);
        return false;
    }
    std::string helperRefusal;
    if (target.run(installer.silent,
                   InstallerVerified(snapshot, component.checksum, ExpectedRelease::OfComponent(installer, component)),
                   &helperRefusal))
    {
        logLine(category, LogLevel::Notice, "Install ok for installer ", QuotedPath(target.path()));
        SetComponentState(component, ProductStatus::InstallComplete);
        SetInstallStatus(installer, ProductStatus::InstallInProgress);
        return true;
    }
    // Detached first: the user is given the image, which they may then mount themselves.
    target.release();
    // Asked before the silent case, because a download the helper refused must not be handed to
    // the user as if the run had merely failed.
    if (RefusedByHelper(installer, file, helperRefusal))
        return false;
    if (installer.silent)
    {
        HandToUser(installer, snapshot, file);
        return false;
    }
    if (TargetRefused(installer, target, file))
        return false;
    logLine(category, LogLevel::Error, "Error during install of ", QuotedPath(target.path()));
    // Appended rather than assigned, so text that an earlier step left in the installer is kept in
    // front of this line.
    installer.errorText += "\nInstall failed " + file + "\n";
    installer.failure = {UpdateFailure::Code::InstallFailed, "the installer " + QuotedPath(file) + " could not be run"};
    SetInstallStatus(installer, ProductStatus::InstallError);
    return false;
}

} // namespace

void InstallComponents(Installer& installer)
{
    installer.installProgress = -1.0;
    if (!installer.selectedComponent.empty())
    {
        // An identifier that matches no component leaves the status as it was. When the selected
        // component fails, the status set while installing it stays, whereas the loop below
        // replaces it with InstallError.
        const auto selected = std::find_if(
            installer.components.begin(), installer.components.end(),
            [&](const InstallerComponent& c) { return c.identifier == installer.selectedComponent; });
        if (selected != installer.components.end()
            && InstallComponent(installer.selectedComponent, installer, *selected))
            SetInstallStatus(installer, ProductStatus::InstallComplete);
        return;
    }
    // Stops at the first failure, without undoing earlier components. If the second of three
    // fails, the first keeps its InstallComplete state and is passed over by the next run, and the
    // third is not tried. An empty list goes straight to complete.
    for (InstallerComponent& component : installer.components)
    {
        if (!InstallComponent({}, installer, component))
        {
            logLine(category, LogLevel::Error, "Failed to run installer: ", QuotedPath(component.localFile));
            SetInstallStatus(installer, ProductStatus::InstallError);
            return;
        }
    }
    SetInstallStatus(installer, ProductStatus::InstallComplete);
}

bool InstallComponent(const std::string& selected, Installer& installer, InstallerComponent& component)
{
    // In a run over the whole list, a component that is not waiting to be installed counts as a
    // success so that the loop goes on. A selected component skips this test and is installed
    // whatever its state.
    if (selected.empty() && component.state != static_cast<std::int32_t>(ProductStatus::InstallerAvailable))
        return true;
    const std::string file = component.localFile;
    logLine(category, LogLevel::Notice, "Run ", file, " ", installer.runArguments);
    // Declared outside the try block, so it spans the check, the install and the handler below.
    const InstallLock lock(installer, file);
    try
    {
        // Opened once, without following a link: the bytes checked are the bytes installed.
        const ExpectedRelease expected = ExpectedRelease::OfComponent(installer, component);
        InstallerSnapshot snapshot(file, expected.checked());
        if (!SnapshotUsable(installer, snapshot, file, component.checksum, expected, "File not existing "))
            return false;
        if (InstallerType(file) == ".zip")
            return Unzip(installer, component, file, snapshot);
        return Run(installer, component, file, snapshot);
    }
    catch (const boost::filesystem::filesystem_error& e)
    {
        // Only file system errors end up here; any other exception passes on to the caller without
        // a status being set here.
        logLine(category, LogLevel::Error, "Failed to run installer: ", e.what());
        installer.errorText = "Failed to run installer " + file + " " + e.what() + "\n";
        installer.failure = {UpdateFailure::Code::InstallerUnusable,
                             "the downloaded installer " + QuotedPath(file) + " could not be used: " + e.what()};
        SetInstallStatus(installer, ProductStatus::InstallError);
        return false;
    }
}

} // namespace Corvane::UpdateManager
