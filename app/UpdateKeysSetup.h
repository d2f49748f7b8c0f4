#pragma once

#include "updatemanager/src/signing/UpdateKeys.h"

#include <memory>

namespace Corvane::Updater {

// The keys this run checks releases against: the list built in and the bundle's resource
// "update-keys.pem". Whatever lies at that name counts: a folder, a special file or a link there refuses
// every update, as an unreadable key file does. Logs one line that says what was found.
std::shared_ptr<const UpdateManager::UpdateKeys> loadUpdateKeys();

} // namespace Corvane::Updater
