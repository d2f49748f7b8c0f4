#pragma once

#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/model/Installer.h"

#include <string>

namespace Corvane::UpdateManager {

// The last resort of a silent install that failed or was refused: a private copy of the checked installer
// (`snapshot`, of the downloaded `file`; InstallerSnapshot::copyForUser) is opened for the user to install by
// hand, and kept where they can open it again after the updater has ended. The update is not installed either
// way, so the status becomes 12 (install error). When the open worked, `handedToUser` and `handedToUserPath`
// say so, set before the status; when it failed, the copy goes with the snapshot and `errorText` says why.
// Returns whether the installer was handed to the user.
bool HandToUser(Installer& installer, InstallerSnapshot& snapshot, const std::string& file);

} // namespace Corvane::UpdateManager
