/*
 * Reports every helper command as failed without sending it, so EnsureProductFolder() returns
 * false.
 */
#include "updatemanager/src/InstallHelperClient.h"

namespace Corvane::UpdateManager {

bool SendHelperCommand(const std::string& command)
{
    (void)command;
    return false;
}

bool EnsureProductFolder() { return SendHelperCommand("CREAKVT"); }

} // namespace Corvane::UpdateManager
