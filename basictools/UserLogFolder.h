#pragma once

#include <string>

namespace Corvane {

// The folder of the user's logs of this maker's programs: "Library/Logs/Corvane" in the user's home folder
// ($HOME). Empty when HOME is not set or is not an absolute path.
std::string userLogFolderPath();

// Makes sure that `folder` can hold the log: missing folders on the way to it (from $HOME down) are created
// with mode 0700. The folder itself must then be a real folder (not a symbolic link), owned by this user and
// not writable by others. Returns why it cannot be used, or an empty text when it can.
std::string prepareUserLogFolder(const std::string& folder);

} // namespace Corvane
