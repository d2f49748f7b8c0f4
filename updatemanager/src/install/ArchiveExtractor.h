#pragma once

#include "updatemanager/src/archive/ArchiveFault.h"
#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/RoomShortage.h"

#include <functional>
#include <string>

namespace Corvane::UpdateManager {

// Extracts the ZIP archive `archive` into the installer's `unpackFolder`, or into the archive's own folder
// when that is empty, keeping the folder structure, each entry's owner's bits and everyone's read and execute
// bits (never a write bit for group or others, setuid, setgid or sticky) and links whose target stays inside.
// The archive is refused before anything is written when an entry would land outside the destination (a name
// with "..", an absolute name, a link that points out of it, a link or a file already in the way of a
// folder), is a device file, a FIFO or a socket, is encrypted, collides with another entry when case is
// ignored, when a place it writes to cannot be written by this process, or when it holds more entries or
// bytes than allowed or expands too far (the ratios against the archive's own size), and it is not unpacked
// at all when what it takes does not fit in the room of the destination's disk (ArchiveRoom). The archive is
// written whole into a staging folder beside it first (StagingFolder, on the destination's file system) and
// committed into the destination by renames only once every entry was written and checked: a damaged entry
// leaves the destination as it was, and so does a killed process (the next extraction, or RecoverStaging,
// removes what it left, or finishes a commit it had begun). Staging folders that earlier runs left beside the
// archive or in the destination are dealt with first. False when the archive cannot be opened, is damaged or
// is refused; the reason is logged.
bool ExtractArchive(const Installer& installer, const std::string& archive);

// How an extraction that failed ended.
struct ExtractFailure
{
    // Why, in a few words (for example "entry \"a/../b\" was refused: ...").
    std::string text;
    // The archive itself was refused before anything of it was written (rather than failing on the way, or
    // being stopped by its destination: too little room, or something already in the way).
    bool refused = false;
    // Too little room on the destination's disk stopped it (nothing of it was written then, or the disk
    // filled up while it was): `shortage` says how much room the update needs there.
    bool noRoom = false;
    RoomShortage shortage;
};

// The same, reading the bytes from the open file `content` (the verified bytes of `archive`, read at
// positions of their own) while the destination is still decided by `archive`. Within the room of the
// destination's disk (ArchiveLimits::forDestination) besides the limits. When it fails, `failure` says how.
// `progress`, when given, is told the fraction of the unpacked bytes written (0 to 1) from the writing
// threads.
bool ExtractArchive(const Installer& installer, const std::string& archive, int content, ExtractFailure& failure,
                    const std::function<void(double)>& progress = {});

// The same, opening `content` by its path. When it fails, `failure` says why in a few words, and `refused`,
// when given, whether the archive itself was refused before anything of it was written.
bool ExtractArchive(const Installer& installer, const std::string& archive, const std::string& content,
                    std::string& failure, const std::function<void(double)>& progress = {},
                    bool* refused = nullptr);

// Logs why the archive `archive` was refused or could not be unpacked, and returns it in a few words (as
// ExtractArchive's `failure`).
std::string LogArchiveFault(const std::string& archive, const ArchiveFault& fault);

// How the unpack of the downloaded `archive` into `destination` that ended with `fault` failed, logged
// (LogArchiveFault); for too little room, with the shortage of the update on the destination's disk.
ExtractFailure FailureOf(const std::string& archive, const std::string& destination, const ArchiveFault& fault);

} // namespace Corvane::UpdateManager
