/*
 * Decides whether a product is installed component by component or from its single file; a mode
 * already decided wins over the one computed from the components' current states.
 */
#include "updatemanager/src/install/ComponentMode.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

namespace Corvane::UpdateManager {

bool IsComponentInstall(const Installer& installer)
{
    if (installer.type != "soft" || installer.components.empty())
        return false;
    constexpr auto needed = static_cast<std::int32_t>(ProductStatus::UpdateNeeded);
    constexpr auto available = static_cast<std::int32_t>(ProductStatus::InstallerAvailable);
    bool partial = false;
    bool emptyUrl = false;
    bool forced = false;
    for (const InstallerComponent& c : installer.components)
    {
        const bool pending = c.state == needed || c.state == available;
        if (!pending || c.latestVersion == "unused")
            partial = true;
        if (c.url.empty())
            emptyUrl = true;
        if (c.latestVersion == "force")
            forced = true;
    }
    // Checked before the result, so one missing URL rules out component mode even when another
    // component is forced.
    if (emptyUrl)
    {
        logLine(LogCategory::Install, LogLevel::Error, "Some of the components have empty download URL");
        return false;
    }
    // With two of three components pending, a silent install gives true and an interactive one
    // false, unless one is forced.
    return forced || (partial && installer.silent);
}

bool InComponentMode(const Installer& installer)
{
    if (installer.mode != Installer::Mode::Undecided)
        return installer.mode == Installer::Mode::Components;
    return IsComponentInstall(installer);
}

} // namespace Corvane::UpdateManager
