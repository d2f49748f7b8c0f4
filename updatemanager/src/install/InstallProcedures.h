#pragma once

#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/InstallerComponent.h"

#include <string>

namespace Corvane::UpdateManager {

// The procedures the install thread runs on an installer it holds. Each leaves its outcome in the
// installer's `status` and `errorText` (and the components' states).

// Installs the single installer file `installerFile`: 11 on success, 16 when a ".zip" cannot be extracted,
// 12 on any other failure. A silent install that fails or is refused hands the checked installer to the user
// instead (HandToUser), which is no install either: 12.
void InstallSingleFile(Installer& installer);

// Installs the selected component, or every component that is available: 11 on success, 12 (or what the
// failed component left) otherwise; 10 when no component has the selected identifier.
void InstallComponents(Installer& installer);

// Installs one component; `selected` empty means "as part of all", which skips a component that is not
// available. True on success; a component handed to the user after a failed silent install is no success.
bool InstallComponent(const std::string& selected, Installer& installer, InstallerComponent& component);

// Runs the uninstaller through the privileged helper: 15 on success, 14 otherwise.
void Uninstall(Installer& installer);

} // namespace Corvane::UpdateManager
