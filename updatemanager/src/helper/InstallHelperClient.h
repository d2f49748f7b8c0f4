#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Sends one command to the privileged install helper over its message service and returns true only when
// the helper answered "ok". Before the command it asks the helper for its version ("GETVERSION") and
// installs (blesses) the helper again when it does not answer or answers another version than the copy of
// its property list that the updater carries ("InstallHelper-Info.plist"). Blocks the calling thread until
// the helper answers the command.
bool SendHelperCommand(const std::string& command);

// How the helper dealt with a command.
enum class HelperAnswer
{
    Done,     // it answered "ok"
    Refused,  // it refused what the command named as untrustworthy ("refused: " and why)
    Failed,   // anything else: it could not be reached or installed, or the command failed
};

// The same, telling a refusal apart from a failure; `why` receives the helper's reason after a refusal.
HelperAnswer AskHelper(const std::string& command, std::string& why);

// Asks the helper to create the product folder ("CREAKVT"); true when it answered "ok".
bool EnsureProductFolder();

} // namespace Corvane::UpdateManager
