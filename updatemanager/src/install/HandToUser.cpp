/*
 * Falls back from a failed silent install to a manual one: it takes a private copy from the
 * snapshot, opens it, and records the outcome in the installer. Both outcomes end in InstallError;
 * the return value and `handedToUser` tell them apart.
 */
#include "updatemanager/src/install/HandToUser.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/InstallStatus.h"
#include "updatemanager/src/install/InstallerRunner.h"
#include "updatemanager/src/install/QuotedPath.h"

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::Install;

} // namespace

bool HandToUser(Installer& installer, InstallerSnapshot& snapshot, const std::string& file)
{
    std::string failure;
    const std::string copy = snapshot.copyForUser(failure);
    logLine(category, LogLevel::Notice, "Open installer ", copy);
    // One branch reports both failures, since either step leaves its reason in `failure`. It
    // returns before `keep`, so a copy that could not be opened is not retained.
    if (copy.empty() || !OpenForUser(copy, failure))
    {
        logLine(category, LogLevel::Error, "Silent install of ", QuotedPath(file),
                " failed and its installer could not be opened for the user: ", failure);
        installer.errorText = "Open failed " + copy + ": " + failure + "\n";
        installer.failure = {UpdateFailure::Code::OpenFailed, "the silent install failed and the installer " +
                                                                  QuotedPath(copy) + " could not be opened for you: " +
                                                                  failure};
        SetInstallStatus(installer, ProductStatus::InstallError);
        return false;
    }
    // The copy is the checked installer, in a folder only this user can enter: nobody can swap it for
    // another one before the user installs it.
    snapshot.keep();
    // The path goes in before the flag, because InstallFailureReason reads the path as soon as it
    // finds the flag set.
    installer.handedToUserPath = copy;
    installer.handedToUser = true;
    logLine(category, LogLevel::Warning, "Silent install of ", QuotedPath(file),
            " failed: the installer was handed to the user to install by hand: ", QuotedPath(copy));
    installer.errorText = "Handed to the user to install by hand " + copy + "\n";
    installer.failure = {UpdateFailure::Code::HandedToUser, "the silent install failed, so the installer " +
                                                                QuotedPath(copy) +
                                                                " was opened for you to install by hand"};
    // Set last, so that whoever sees the new status finds the flag, path and reason already filled
    // in.
    SetInstallStatus(installer, ProductStatus::InstallError);
    return true;
}

} // namespace Corvane::UpdateManager
