#pragma once

#include "platform/UniqueDescriptor.h"

#include <string>

namespace Corvane::UpdateManager {

// The base of the mount points the install procedures use: the volumes folder + "/updatemanager".
std::string MountPointBase();

// Opens the volumes folder, which is never created here and not followed when it is a link, and checks that
// no other user can have placed or changed it (owned by this user or the administrator, not writable by its
// group or others). Invalid, with the reason in `error`, when it is refused.
Platform::UniqueDescriptor OpenVolumesFolder(std::string& error);

// Opens the mount point `name` in the open volumes folder `volumes` without following a link and checks it
// the same way; `shown` names it in `error`.
Platform::UniqueDescriptor OpenMountFolder(int volumes, const std::string& name, const std::string& shown,
                                           std::string& error);

// `base`, or the first of `base`-1, `base`-2, ... that does not exist yet.
std::string ChooseMountPoint(const std::string& base);

// Attaches the disk image `image` at `mountPoint`, which must not exist yet; true when the tool succeeded
// and the mount point exists afterwards.
bool MountImage(const std::string& image, const std::string& mountPoint);

// Detaches the image mounted at `mountPoint` (forced); reports only in the log.
void UnmountImage(const std::string& mountPoint);

} // namespace Corvane::UpdateManager
