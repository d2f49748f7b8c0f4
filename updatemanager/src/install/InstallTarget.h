#pragma once

#include <string>

namespace Corvane::UpdateManager {

// What an install runs for one downloaded file: the file itself, or the package found in the disk image
// that the file holds, mounted for the time of the install.
class InstallTarget
{
public:
    // `content` is the verified copy of the downloaded `file` (InstallerSnapshot). For the form ".dmg", mounts
    // that copy at a free mount point and takes the package inside it (empty when there is none); when the
    // image cannot be mounted the downloaded file is the target, to be opened for the user. Any other form:
    // the downloaded file, whose verified copy is what goes to the helper.
    InstallTarget(const std::string& file, const std::string& content, const std::string& type);

    // Detaches a mounted image (the same as `release`).
    ~InstallTarget();
    InstallTarget(const InstallTarget&) = delete;
    InstallTarget& operator=(const InstallTarget&) = delete;

    const std::string& path() const { return target; }

    // Runs the target: silently through the helper when `silent` is set and the target may be handed to it
    // (`verified`: the download's checksum was known and matched; the verified copy goes), otherwise by
    // opening it for the user.
    // A refused silent run counts as a failed one.
    bool run(bool silent, bool verified) const;

    // Detaches the image if this target mounted one and its mount point still exists.
    void release();

private:
    std::string target;
    std::string helperTarget; // what goes to the helper: the target, or the verified copy of the downloaded file
    std::string folder;       // where that must lie to go to the helper
    std::string mountPoint;
    bool mounted = false;
};

} // namespace Corvane::UpdateManager
