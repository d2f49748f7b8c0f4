/*
 * Locates the bundle's key resource, loads the update keys and logs their description before
 * handing them out as a shared, read-only object.
 */
#include "app/UpdateKeysSetup.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/BundleResourceService.h"
#include "platform/PlatformService.h"

#include <climits>
#include <optional>
#include <string>

namespace Corvane::Updater {

std::shared_ptr<const UpdateManager::UpdateKeys> loadUpdateKeys()
{
    using UpdateManager::UpdateKeys;
    const std::optional<std::string> location =
        Platform::PlatformService<Platform::BundleResourceService>::get().resourceLocation(UpdateKeys::fileName,
                                                                                           PATH_MAX);
    // load runs even when no location was found, so the returned pointer is never null; a refusal
    // is carried in the object's state.
    auto keys = std::make_shared<const UpdateKeys>(UpdateKeys::load(location.value_or(std::string())));
    logLine(LogCategory::UpdateManager, keys->state() == UpdateKeys::State::Refused ? LogLevel::Error : LogLevel::Notice,
            keys->description());
    return keys;
}

} // namespace Corvane::Updater
