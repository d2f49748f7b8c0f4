#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Sends one command to the privileged install helper over its message service and returns true only when
// the helper answered "ok". Before the command it asks the helper for its version ("GETVERSION") and
// installs (blesses) the helper again when it does not answer or answers another version than the copy of
// its property list that the updater carries ("InstallHelper-Info.plist"). Blocks the calling thread until
// the helper answers the command.
bool SendHelperCommand(const std::string& command);

// Asks the helper to create the product folder ("CREAKVT"); true when it answered "ok".
bool EnsureProductFolder();

} // namespace Corvane::UpdateManager
