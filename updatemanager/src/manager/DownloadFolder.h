#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Makes `folder` ready to receive downloads. A missing folder whose parent exists is created, readable and
// writable by its owner only (one level); a folder whose parent is missing is left to the download, which
// then fails. An existing folder is refused when it is a symbolic link or no folder, belongs to another
// user, or can be written by other users: the privileged helper installs what lies there, so nobody else
// may be able to swap a verified file. False, with an error log line (and, when `why` is given, a sentence
// for the user there), when the folder cannot be used.
bool PrepareDownloadFolder(const std::string& folder, std::string* why = nullptr);

} // namespace Corvane::UpdateManager
