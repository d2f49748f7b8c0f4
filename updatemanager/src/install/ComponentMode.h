#pragma once

#include "updatemanager/src/model/Installer.h"

namespace Corvane::UpdateManager {

// Whether the product is installed component by component (true) or from its single installer file:
// a "soft" product with components, all of which have a download URL, is in component mode when one of
// them is "force"d, or when a silent install concerns only part of them.
bool IsComponentInstall(const Installer& installer);

} // namespace Corvane::UpdateManager
