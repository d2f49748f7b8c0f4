/*
 * Moves the status of an installer or of a component and logs the step from old to new.
 */
#include "updatemanager/src/install/InstallStatus.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

namespace Corvane::UpdateManager {

void SetInstallStatus(Installer& installer, ProductStatus status)
{
    // The exchange stores and reads back in one step, so the logged old value is the one this call
    // replaced.
    const ProductStatus old = installer.status.exchange(status);
    logLine(LogCategory::Install, LogLevel::Debug, "Installer ", installer.id, " status: ", StatusName(old), " -> ",
            StatusName(status));
}

void SetComponentState(InstallerComponent& component, ProductStatus state)
{
    // Read before the next line overwrites it; the state is kept as a plain integer.
    const auto old = static_cast<ProductStatus>(component.state);
    component.state = static_cast<std::int32_t>(state);
    logLine(LogCategory::Install, LogLevel::Debug, "Component ", component.identifier, " state: ", StatusName(old),
            " -> ", StatusName(state));
}

} // namespace Corvane::UpdateManager
