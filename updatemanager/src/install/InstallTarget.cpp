/*
 * Turns a downloaded file into something that can be run, and reports why when it may not be. Two
 * paths are carried side by side: `target`, which is opened for the user, and `helperTarget`, the
 * private copy that goes to the helper. For a disk image, `mount` replaces both with the package
 * inside it. A refusal found on the way is stored, not thrown: it makes `run` fail, and
 * TargetRefused turns it into the installer's outcome.
 */
#include "updatemanager/src/install/InstallTarget.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/TrustedFolder.h"
#include "updatemanager/src/install/DiskImage.h"
#include "updatemanager/src/install/FileWithExtension.h"
#include "updatemanager/src/install/InstallStatus.h"
#include "updatemanager/src/install/InstallerRunner.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

namespace Corvane::UpdateManager {

InstallTarget::InstallTarget(const std::string& file, InstallerSnapshot& snapshot, const std::string& type)
    : target(file), helperTarget(snapshot.path()),
      folder(boost::filesystem::path(snapshot.path()).parent_path().string())
{
    if (type == ".dmg")
        mount(snapshot);
}

InstallTarget::~InstallTarget() { release(); }

void InstallTarget::mount(InstallerSnapshot& snapshot)
{
    std::string error;
    // Opened before the image is attached, so the later checks go through this same descriptor and
    // not through a path looked up again.
    const Platform::UniqueDescriptor volumes = OpenVolumesFolder(error);
    if (!volumes)
        return refuse(error);
    const std::string candidate = ChooseMountPoint(MountPointBase());
    if (!MountImage(snapshot.path(), candidate))
    {
        logLine(LogCategory::Install, LogLevel::Info, QuotedPath(candidate),
                " has not been mounted. Opening the dmg so that the user can install anyway.");
        return;
    }
    mountPoint = candidate;
    // Set before the checks below, so that a refusal or an image without a package is still
    // detached by `release`.
    mounted = true;
    // Checked again now that the image is attached, through the folder opened before: nobody else can have
    // put or changed what is taken from it.
    const std::string name = boost::filesystem::path(candidate).filename().string();
    const std::string volumesPath = boost::filesystem::path(candidate).parent_path().string();
    const Platform::UniqueDescriptor mountFolder =
        Platform::isTrustedFolder(volumes.get(), "the volumes folder " + QuotedPath(volumesPath), error)
            ? OpenMountFolder(volumes.get(), name, "the mount folder " + QuotedPath(candidate), error)
            : Platform::UniqueDescriptor();
    if (!mountFolder)
        return refuse(error);
    // The search goes by path, but the copy below is taken by bare file name relative to the open
    // mount folder. An image without a package leaves `path()` empty with no refusal, so a caller
    // has to look at both.
    target = FindFileWithExtension(candidate, "pkg");
    if (target.empty())
        return;
    helperTarget = snapshot.copyInside(mountFolder.get(), boost::filesystem::path(target).filename().string(), error);
    if (helperTarget.empty())
        return refuse("the package " + QuotedPath(target) + " was refused: " + error);
    // Has to follow `helperTarget`: MayHandToHelper requires the target's parent to be exactly
    // this folder.
    folder = boost::filesystem::path(helperTarget).parent_path().string();
}

void InstallTarget::refuse(const std::string& why)
{
    refused = why;
    logLine(LogCategory::Install, LogLevel::Error, "Refusing to install from the disk image: ", why);
}

bool InstallTarget::run(bool silent, bool verified, std::string* helperRefusal) const
{
    if (!refused.empty())
        return false;
    // Opening for the user takes `target` itself, and needs neither a matching checksum nor the
    // folder check.
    if (!silent)
        return RunInstaller(target, false);
    if (!MayHandToHelper(helperTarget, folder, verified, target))
        return false;
    return RunInstaller(helperTarget, true, helperRefusal);
}

void InstallTarget::release()
{
    if (!mounted)
        return;
    // Cleared before unmounting, so an explicit `release` followed by the destructor detaches
    // once. The error code keeps the existence test from throwing out of the destructor.
    mounted = false;
    boost::system::error_code ec;
    if (boost::filesystem::exists(mountPoint, ec))
        UnmountImage(mountPoint);
}

bool RefusedByHelper(Installer& installer, const std::string& file, const std::string& helperRefusal)
{
    if (helperRefusal.empty())
        return false;
    logLine(LogCategory::Install, LogLevel::Error, "The install helper refused the package of ", QuotedPath(file),
            ": ", helperRefusal,
            ": it is not opened for the user, and the download and its confirmation file are deleted");
    // The text must start with "Install failed " and the file, as InstallFailureReason parses it:
    // "Install failed /d/a.pkg: bad" becomes: the installer "/d/a.pkg" could not be run: bad.
    DiscardRefusedRelease(installer, file, "Install failed " + file + ": " + helperRefusal + "\n",
                          {UpdateFailure::Code::PackageRefused, "the install helper refused the installer " +
                                                                    QuotedPath(file) + " and it was deleted: " +
                                                                    helperRefusal});
    SetInstallStatus(installer, ProductStatus::InstallError);
    return true;
}

bool TargetRefused(Installer& installer, const InstallTarget& target, const std::string& file)
{
    if (target.refusal().empty())
        return false;
    logLine(LogCategory::Install, LogLevel::Error, "Install of ", QuotedPath(file), " refused: ", target.refusal());
    // Unlike a refusal by the helper, this one leaves the download in place and records only the
    // reason.
    installer.errorText = "Install failed " + file + ": " + target.refusal() + "\n";
    installer.failure = {UpdateFailure::Code::TargetRefused,
                         "the installer " + QuotedPath(file) + " could not be run: " + target.refusal()};
    SetInstallStatus(installer, ProductStatus::InstallError);
    return true;
}

} // namespace Corvane::UpdateManager
