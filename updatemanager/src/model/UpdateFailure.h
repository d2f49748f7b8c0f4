#pragma once

#include <string>
#include <utility>

namespace Corvane::UpdateManager {

// Why an update did not go through: a code that the program acts on, and a text that a person reads (one
// sentence without its full stop, starting in lower case, files in double quotes). Set where the failure
// happens, and carried as it is from there to the window and the run's last line: the code decides what
// the run does next, the text is never read back by the program.
struct UpdateFailure
{
    enum class Code
    {
        None,
        Description,       // the server describes no usable release
        DownloadFolder,    // no folder can receive the download, or the product's own folder cannot be written
        Download,          // the download failed or was cut
        InstallerMissing,  // the downloaded installer was gone at install time
        NoChecksum,        // nothing verifies the downloaded installer
        ChecksumMismatch,  // the downloaded installer is not the one described
        ReleaseRefused,    // its signature, a rollback, or keys that cannot be used
        ArchiveRefused,    // an archive that would write outside its place, or expand too far, and the like
        PackageRefused,    // the install helper refused the package as damaged or unsafe
        InstallerUnusable, // the download could not be read or copied for its install
        ArchiveFailed,     // a checked archive could not be unpacked (a failed write)
        NoRoom,            // the disk has too little room for the update: nothing of it was kept on the disk
        NoInstaller,       // the checked disk image holds no installer
        TargetRefused,     // the place the installer would be taken from cannot be trusted
        InstallFailed,     // the checked installer ran and failed
        HandedToUser,      // the silent install failed and the checked installer was opened for the user
        OpenFailed,        // the silent install failed and the installer could not be opened for the user
        Stopped,           // the install ended by an unexpected error
    };

    Code code = Code::None;
    std::string text;

    UpdateFailure() = default;
    UpdateFailure(Code code_, std::string text_) : code(code_), text(std::move(text_)) {}

    bool empty() const { return code == Code::None; }
    void clear() { *this = UpdateFailure(); }

    // The downloaded installer failed a check: it is deleted, never handed to a person, and never tried
    // again in this run.
    bool refusesInstaller() const
    {
        return code == Code::NoChecksum || code == Code::ChecksumMismatch || code == Code::ReleaseRefused ||
               code == Code::ArchiveRefused || code == Code::PackageRefused;
    }
    // A checked installer whose automatic install failed in a way that a person may try again by hand.
    bool mayBeTriedByHand() const
    {
        return code == Code::ArchiveFailed || code == Code::InstallFailed || code == Code::OpenFailed;
    }
};

} // namespace Corvane::UpdateManager
