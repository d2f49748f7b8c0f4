#pragma once

#include "platform/UniqueDescriptor.h"

#include <sys/types.h>

#include <string>

namespace Corvane::Platform {

// Folders under fixed names in a shared temporary folder (the service folder, the helper's root, the
// product folder below it) are used only when no other user can have put or changed them: a folder that is
// a link, is owned by a user other than the administrator and this process's own, or can be written by its
// group or by others is refused.

// Opens the folder `path`, creating it with `mode` (and its missing parents with mode 0755) when it is
// missing. Only the folder itself is checked. Invalid, with the reason in `error`, when it is refused.
UniqueDescriptor openTrustedFolder(const std::string& path, mode_t mode, std::string& error);

// Opens `name` in the folder `parent` without following a link, creating it with `mode` when missing and
// `create` is set, and checks it the same way.
UniqueDescriptor openTrustedFolderAt(int parent, const std::string& name, mode_t mode, bool create,
                                     std::string& error);

// Whether the open folder `descriptor` may be trusted; the reason in `error` otherwise.
bool isTrustedFolder(int descriptor, const std::string& name, std::string& error);

// Opens the folder `path` when no other user can write in it, nor put another folder at its place: the
// folder and every folder above it (on its real path, walked from the root without following links) belongs
// to the administrator or this process's user and cannot be written by its group or by others; a folder
// above it may also be one that everyone writes in with the sticky bit (the system's temporary folder),
// where nobody can move away a folder of another user. Invalid, with the reason in `error`, otherwise.
UniqueDescriptor openPrivateFolder(const std::string& path, std::string& error);

} // namespace Corvane::Platform
