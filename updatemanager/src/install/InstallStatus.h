#pragma once

#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/InstallerComponent.h"
#include "updatemanager/src/model/ProductStatus.h"

namespace Corvane::UpdateManager {

// The install side's one place for moving an installer's status; logs "old -> new" at Debug in "install".
void SetInstallStatus(Installer& installer, ProductStatus status);

// The same for a component's own state (ProductStatus numbering).
void SetComponentState(InstallerComponent& component, ProductStatus state);

} // namespace Corvane::UpdateManager
