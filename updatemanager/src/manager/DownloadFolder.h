#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Makes `folder` ready to receive downloads. A missing folder whose parent exists is created, readable and
// writable by its owner only (one level); a folder whose parent is missing is left to the download, which
// then fails. An existing folder is refused when it is a symbolic link or no folder, belongs to another
// user, can be written by other users (a sticky bit does not help: another user could still put a file
// under a name the download uses), or cannot be written by this user: the privileged helper installs what
// lies there, so nobody else may be able to swap a verified file. False, with an error log line (and, when
// `why` is given, a sentence for the user there), when the folder cannot be used.
bool PrepareDownloadFolder(const std::string& folder, std::string* why = nullptr);

// Makes `folder`, a folder of this user alone, ready for private files: created with its missing parents
// (mode 0700 each) and checked as PrepareDownloadFolder checks. False, with an error log line and (when
// `why` is given) a sentence there, when it cannot be used.
bool PreparePrivateFolder(const std::string& folder, std::string* why = nullptr);

// The folder that one run downloads into, and why no folder can be used when none can.
struct DownloadFolderChoice
{
    std::string folder;
    std::string problem;  // empty, or a sentence for the user (without its full stop)
    // When the run goes on in the user's own folder: why the shared one cannot be used, a sentence for the
    // user that names it (an installer that unpacks where it lands cannot be installed there).
    std::string sharedRefusal;
};

// Chooses the download folder of a run, once, before anything is downloaded: `shared` (the folder that all
// users share), prepared as PrepareDownloadFolder does, when it can be used. When it cannot (another user
// made it first, or put a link or a file there), the run goes on in `own`, a folder of this user alone: it
// is created with its missing parents (mode 0700 each) and checked the same way, and one warning names both
// folders. Nothing is created in or below a shared folder that is not used. When neither can be used, the
// choice is `own` (or `shared` when there is no folder of the user's own), so that nothing foreign is
// touched, and `problem` says why neither can be used; an error line names both.
DownloadFolderChoice ChooseDownloadFolder(const std::string& shared, const std::string& own);

} // namespace Corvane::UpdateManager
