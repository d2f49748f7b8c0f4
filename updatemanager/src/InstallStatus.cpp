/*
 * Changes the status of an installer or of one of its components and logs the step from old to
 * new. The new value is stored whether or not debug logging is on; the message is built only when
 * it is.
 */
#include "updatemanager/src/InstallStatus.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"

#include <sstream>

namespace Corvane::UpdateManager {

void SetInstallStatus(Installer& installer, ProductStatus status)
{
    // The exchange hands back the very value it replaced, which the log line needs.
    const ProductStatus old = installer.status.exchange(status);
    auto& log = CSingleton<CLog>::getInstance();
    if (log.isEnabled("install", LogLevel::Debug))
    {
        std::ostringstream s;
        s << "Installer " << installer.id << " status: " << StatusName(old) << " -> " << StatusName(status);
        log.write("install", LogLevel::Debug, s);
    }
}

void SetComponentState(InstallerComponent& component, ProductStatus state)
{
    // Read before the store below overwrites it.
    const auto old = static_cast<ProductStatus>(component.state);
    component.state = static_cast<std::int32_t>(state);
    auto& log = CSingleton<CLog>::getInstance();
    if (log.isEnabled("install", LogLevel::Debug))
    {
        std::ostringstream s;
        s << "Component " << component.identifier << " state: " << StatusName(old) << " -> " << StatusName(state);
        log.write("install", LogLevel::Debug, s);
    }
}

} // namespace Corvane::UpdateManager
