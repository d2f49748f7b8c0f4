#pragma once

#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/install/ExpectedRelease.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Corvane::UpdateManager {

// What an install works on: the bytes of a downloaded file, read through one descriptor that was opened
// without following a link and checked to be a regular file, with the checksum of exactly those bytes. No
// other user can swap or change them between their check and their install: what was checked is what is
// unpacked, mounted or handed to the install helper.
//
// A download in a private folder (Platform::openPrivateFolder: no other user can write in it or in a folder
// above it) that is a regular file of this user which nobody else may write is used where it lies: it is
// opened once in that folder and digested through that descriptor, which the install reads (an unpack), or
// whose path it names (a disk image, the helper), and its bytes are not copied again. Any other download
// (one in a folder that other users can write, say) is copied through that descriptor into a folder of its
// own (mode 0700) in the system's temporary folder, under the downloaded file's own name, and the copy is
// digested and installed; it goes with this object unless it is kept for the user. That folder is locked
// (flock) while this object lives, so that a later run can tell the folder of a killed run
// (RemoveStaleSnapshots) from one in use.
class InstallerSnapshot
{
public:
    enum class Outcome
    {
        Ready,
        Missing,
        Refused // not a regular file, or it could not be read or copied
    };

    // With `withSha256`, the SHA-256 of the bytes is computed in the same pass (for a signature check).
    // `progress`, when given, is told the fraction of the file read (0 to 1) as the reading goes.
    explicit InstallerSnapshot(const std::string& file, bool withSha256 = false,
                               const std::function<void(double)>& progress = {});
    ~InstallerSnapshot();
    InstallerSnapshot(const InstallerSnapshot&) = delete;
    InstallerSnapshot& operator=(const InstallerSnapshot&) = delete;

    Outcome outcome() const { return result; }
    // The file that is installed (when Ready): the download itself when it is used where it lies, else its
    // private copy.
    const std::string& path() const { return installed; }
    // The open file whose bytes were checked (when Ready): to be read at positions of its own (the
    // descriptor's offset means nothing).
    int descriptor() const { return checked.get(); }
    // Whether the bytes are a private copy of the download.
    bool copied() const { return !copy.empty(); }
    // The MD5 of the bytes, as FileMd5 writes it (when Ready).
    const std::string& checksum() const { return md5; }
    // The SHA-256 of the bytes (64 lower-case hexadecimal digits; empty unless asked for) and their number.
    const std::string& sha256Hex() const { return sha256; }
    std::uint64_t size() const { return read; }
    // Why it was refused.
    const std::string& error() const { return why; }

    // Copies the file `name` in the open folder `folderDescriptor` into a folder of its own inside this
    // snapshot's private folder (made now when there is none), the same way (opened once, without following
    // a link or waiting on a FIFO; refused unless it is a regular file that only its owner, this user or the
    // administrator, can change). Returns the copy's path; empty, with the reason in `failure`, when refused.
    std::string copyInside(int folderDescriptor, const std::string& name, std::string& failure);

    // A private copy of the checked bytes for the user to install by hand: the copy, or, for a download used
    // where it lies, one made now from the descriptor. Empty, with the reason in `failure`, when it cannot be
    // made.
    std::string copyForUser(std::string& failure);

    // Leaves the private copy and its folder in place when this object goes: the checked installer that the
    // user was given to install by hand. Only its owner can reach or replace it.
    void keep();

    // Removes the private folders of snapshots that killed runs of this user left in the temporary folder:
    // this user's, not locked by a live process and not kept for the user. Returns how many it removed.
    static int RemoveStaleSnapshots();

private:
    // Reads the bytes from `source`, digesting them, and, when `target` is valid, writes them there too.
    bool digest(int source, int target, bool withSha256, const std::function<void(double)>& progress);
    // Copies the bytes of the private folder's own file `source` into a file of its own; `copy` is its path.
    bool copyInPrivate(int source, const std::string& name, bool withSha256,
                       const std::function<void(double)>& progress);
    // Makes (once) and locks the private folder in the temporary folder.
    bool makeFolder(std::string& failure);

    Platform::UniqueDescriptor folderLock;
    Platform::UniqueDescriptor checked;
    Outcome result = Outcome::Refused;
    std::string folder;
    std::string copy;
    std::string installed;
    std::string md5;
    std::string sha256;
    std::uint64_t read = 0;
    std::string why;
    bool kept = false;
};

// Whether the installer whose checked bytes are `snapshot` counts as verified: its checksum is known and
// matches those bytes, and, when keys are configured, they are signed as `expected` says. The one place
// where that is decided; nothing unverified is ever installed.
bool InstallerVerified(const InstallerSnapshot& snapshot, const std::string& checksum, const ExpectedRelease& expected);

// Whether `snapshot` of the downloaded `file` may be installed: it was made and `checksum` and `expected`
// verify it (InstallerVerified; an installer without a checksum is refused). Otherwise the failure is logged,
// written into `installer`'s error text (a missing file as `missingText` followed by the file, no checksum
// as "No checksum for " and the file, a refused signature as "Release signature refused ", the file and
// the check's text) and its status becomes InstallError. A download whose signature is refused is deleted
// with its ".confirm" file: it is never kept as a verified installer.
bool SnapshotUsable(Installer& installer, const InstallerSnapshot& snapshot, const std::string& file,
                    const std::string& checksum, const ExpectedRelease& expected, const std::string& missingText);

} // namespace Corvane::UpdateManager
