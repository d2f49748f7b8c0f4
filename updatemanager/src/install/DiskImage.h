#pragma once

#include <string>

namespace Corvane::UpdateManager {

// The base of the mount points the install procedures use: the volumes folder + "/updatemanager".
std::string MountPointBase();

// `base`, or the first of `base`-1, `base`-2, ... that does not exist yet.
std::string ChooseMountPoint(const std::string& base);

// Attaches the disk image `image` at `mountPoint`, which must not exist yet; true when the tool succeeded
// and the mount point exists afterwards.
bool MountImage(const std::string& image, const std::string& mountPoint);

// Detaches the image mounted at `mountPoint` (forced); reports only in the log.
void UnmountImage(const std::string& mountPoint);

} // namespace Corvane::UpdateManager
