#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

namespace Corvane::InstallHelper {

// The commands of the privileged install helper, one text in and one text out:
//   "GETVERSION"                          -> the normalised version of the helper's property list
//   "INSTALL [\"home\" ] COMMAND \"pkg\""  -> "ok" when the package was installed under the root folder (only a
//                                           package that no user but the requester can have changed)
//   "UNINSTA \"path\""                    -> "ok" when the uninstaller ran and exited with 0
//   "CREAKVT"                             -> "ok" when the product folder exists under the root folder
// Anything else, and every failure, is answered with a text starting "error: ". The commands that change the
// system run one at a time; "GETVERSION" is answered at once, whatever runs. The root folder and the folders
// below it are used only when no other user can have placed or changed them (platform/TrustedFolder.h).
class InstallHelperService
{
public:
    InstallHelperService(std::string rootFolder, std::string infoPlistPath);

    // Answers `command` of the user `requester` (as the message service reports the peer).
    std::string handle(const std::string& command, uid_t requester);

private:
    std::string version() const;
    std::string install(const std::string& arguments, uid_t requester) const;
    std::string uninstall(const std::string& arguments) const;
    std::string createProductFolder() const;

    std::string root;
    std::string infoPlist;
    std::mutex commandMutex;
};

} // namespace Corvane::InstallHelper
