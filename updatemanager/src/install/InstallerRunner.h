#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Runs the installer `path`: silently through the privileged install helper ("INSTALL" command; true only
// when the helper answered "ok"), or by opening it for the user and waiting until the application that
// opened it has quit (true only when the open tool says it opened the file).
// When the helper refused the installer as untrustworthy, `helperRefusal` (when given) receives its reason.
bool RunInstaller(const std::string& path, bool silent, std::string* helperRefusal = nullptr);

// Opens `path` for the user as RunInstaller does when not silent; when the open fails, `failure` says how
// (for example "the open tool exited with code 1").
bool OpenForUser(const std::string& path, std::string& failure);

// Whether `target` may be handed to the privileged helper: the checksum of the download it comes from was
// known and matched (`verified`), and it is a regular file (not a link) directly inside `folder`, the
// download folder or the mount point of the verified image. Logs the reason of a refusal, naming the target
// `shown` (the downloaded file when `target` is its verified copy).
bool MayHandToHelper(const std::string& target, const std::string& folder, bool verified, const std::string& shown);

} // namespace Corvane::UpdateManager
