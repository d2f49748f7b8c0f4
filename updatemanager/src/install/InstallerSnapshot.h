#pragma once

#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/install/ExpectedRelease.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Corvane::UpdateManager {

// What an install works on: a private copy of a downloaded file, made through one descriptor that was opened
// without following a link and checked to be a regular file, with the checksum of exactly the bytes copied.
// No other process can swap the file between its check and its install: what was checked is what is
// unpacked, mounted or handed to the install helper. The copy lies in a folder of its own (mode 0700) in the
// system's temporary folder, under the downloaded file's own name, and goes with this object unless it is
// kept for the user. The folder is locked (flock) while this object lives, so that a later run can tell the
// folder of a killed run (RemoveStaleSnapshots) from one in use.
class InstallerSnapshot
{
public:
    enum class Outcome
    {
        Ready,
        Missing,
        Refused // not a regular file, or it could not be read or copied
    };

    // With `withSha256`, the SHA-256 of the copied bytes is computed in the same pass (for a signature check).
    // `progress`, when given, is told the fraction of the file copied (0 to 1) as the copy goes.
    explicit InstallerSnapshot(const std::string& file, bool withSha256 = false,
                               const std::function<void(double)>& progress = {});
    ~InstallerSnapshot();
    InstallerSnapshot(const InstallerSnapshot&) = delete;
    InstallerSnapshot& operator=(const InstallerSnapshot&) = delete;

    Outcome outcome() const { return result; }
    // The copy (when Ready).
    const std::string& path() const { return copy; }
    // The MD5 of the copied bytes, as FileMd5 writes it (when Ready).
    const std::string& checksum() const { return md5; }
    // The SHA-256 of the copied bytes (64 lower-case hexadecimal digits; empty unless asked for) and their
    // number.
    const std::string& sha256Hex() const { return sha256; }
    std::uint64_t size() const { return copied; }
    // Why it was refused.
    const std::string& error() const { return why; }

    // Copies the file `name` in the open folder `folderDescriptor` into a folder of its own inside this
    // snapshot's private folder, the same way (opened once, without following a link or waiting on a FIFO;
    // refused unless it is a regular file that only its owner, this user or the administrator, can change).
    // Returns the copy's path; empty, with the reason in `failure`, when refused.
    std::string copyInside(int folderDescriptor, const std::string& name, std::string& failure) const;

    // Leaves the copy and its private folder in place when this object goes: the checked installer that the
    // user was given to install by hand. Only its owner can reach or replace it.
    void keep();

    // Removes the private folders of snapshots that killed runs of this user left in the temporary folder:
    // this user's, not locked by a live process and not kept for the user. Returns how many it removed.
    static int RemoveStaleSnapshots();

private:
    Platform::UniqueDescriptor folderLock;
    Outcome result = Outcome::Refused;
    std::string folder;
    std::string copy;
    std::string md5;
    std::string sha256;
    std::uint64_t copied = 0;
    std::string why;
    bool kept = false;
};

// Whether the installer whose copy is `snapshot` counts as verified: its checksum is known and matches the
// bytes copied, and, when keys are configured, the copy is signed as `expected` says. The one place where
// that is decided; nothing unverified is ever installed.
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
