#pragma once

#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/model/Installer.h"

#include <string>

namespace Corvane::UpdateManager {

// What an install runs for one downloaded file: the file itself, or the package found in the disk image
// that the file holds, mounted for the time of the install.
class InstallTarget
{
public:
    // `snapshot` holds the verified bytes of the downloaded `file` (the file itself in a private folder, or
    // its private copy). For the form ".dmg", the snapshot's file is mounted at a free mount point in the
    // volumes folder and the package inside it is the target (empty when there is none); the package is
    // copied into the snapshot's private folder, and that copy, not the file in the mount folder, is what
    // goes to the helper. The volumes folder, the mount folder and the package are used only when no other
    // user can have placed or changed them: otherwise the target is refused (`refusal` says why) and neither
    // run nor handed to the helper. When the image cannot be mounted the downloaded file is the target, to be
    // opened for the user. Any other form: the downloaded file, whose snapshot's file is what goes to the
    // helper.
    InstallTarget(const std::string& file, InstallerSnapshot& snapshot, const std::string& type);

    // Detaches a mounted image (the same as `release`).
    ~InstallTarget();
    InstallTarget(const InstallTarget&) = delete;
    InstallTarget& operator=(const InstallTarget&) = delete;

    const std::string& path() const { return target; }

    // Why the target may not be run at all; empty when it may.
    const std::string& refusal() const { return refused; }

    // Runs the target: silently through the helper when `silent` is set and the target may be handed to it
    // (`verified`: the download's checksum was known and matched; the private copy goes), otherwise by
    // opening it for the user.
    // A refused silent run counts as a failed one; when the helper refused the target as untrustworthy,
    // `helperRefusal` (when given) receives its reason.
    bool run(bool silent, bool verified, std::string* helperRefusal = nullptr) const;

    // Detaches the image if this target mounted one and its mount point still exists.
    void release();

private:
    void mount(InstallerSnapshot& snapshot);
    void refuse(const std::string& why);

    std::string target;
    std::string helperTarget; // what goes to the helper: a private copy of the target
    std::string folder;       // where that must lie to go to the helper
    std::string mountPoint;
    std::string refused;
    bool mounted = false;
};

// When the helper refused the package of the downloaded `file` (`helperRefusal` is its reason): logs it,
// deletes the download, leaves the refusal in `installer`, makes its status InstallError and returns true.
// Such a package is never handed to the user instead.
bool RefusedByHelper(Installer& installer, const std::string& file, const std::string& helperRefusal);

// When `target` was refused: logs it, leaves the reason in `installer`'s error text (naming the downloaded
// `file`), makes its status InstallError and returns true.
bool TargetRefused(Installer& installer, const InstallTarget& target, const std::string& file);

} // namespace Corvane::UpdateManager
