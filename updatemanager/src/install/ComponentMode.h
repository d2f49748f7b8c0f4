#pragma once

#include "updatemanager/src/model/Installer.h"

namespace Corvane::UpdateManager {

// Whether the product is installed component by component (true) or from its single installer file:
// a "soft" product with components, all of which have a download URL, is in component mode when one of
// them is "force"d, or when a silent install concerns only part of them.
bool IsComponentInstall(const Installer& installer);

// Whether the installer is handled component by component: the mode it was downloaded in, once a download
// was launched; before that, IsComponentInstall.
bool InComponentMode(const Installer& installer);

} // namespace Corvane::UpdateManager
