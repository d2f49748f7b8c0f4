#pragma once

#include "updatemanager/src/model/Installer.h"

#include <string>

namespace Corvane::UpdateManager {

// Why the install of `installer` did not install the update, in words a user can act on (lower case, no
// full stop, files in double quotes), from what the install procedures left in it: the installer handed to
// the user with its path, a missing download, a checksum that does not match, an archive that cannot be
// unpacked and why, and so on.
std::string InstallFailureReason(const Installer& installer);

} // namespace Corvane::UpdateManager
