#pragma once

#include "updatemanager/src/archive/ArchiveFault.h"
#include "updatemanager/src/archive/ArchiveLimits.h"
#include "updatemanager/src/archive/StreamingUnpacker.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <string>

namespace Corvane::UpdateManager {

class StagingFolder;

// How many threads write an archive's files when it is read from a descriptor.
constexpr unsigned DefaultUnpackWorkers = 2;

// Unpacks the ZIP archive read from `in` (seekable) into the folder `destination` (created when missing):
// folders, files with their Unix permission bits (never a write bit for group or others, setuid, setgid or
// sticky) and links, the folder structure kept. The archive is checked whole first (CheckedArchive, within
// `limits`), and every place it writes to is checked below the destination (DestinationTree), its links
// followed through the links that the destination already holds; a fault found then refuses it before
// anything is written. So does too little room: what the unpack still has to write (ArchiveRoom) must fit in
// the room of `limits` (when they give one), or it stops before writing anything with a fault that says how
// much room it takes (ArchiveFault::noRoom). Then the folders are made, then the files are written (none
// beyond its announced size), then the links, then the folders get their own bits. A fault while writing
// (damaged data, an entry that unpacks to more than it announced, a place changed meanwhile, a full disk)
// stops the unpacking and leaves no incomplete file. False with the first fault; never throws for a damaged
// archive.
bool UnpackArchive(std::istream& in, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault);

// The same, reading the archive from the open file `descriptor` at positions of its own (the descriptor's
// offset is neither used nor moved), with the files written by `workers` threads at once, the largest
// first, each file's bytes inflated straight from the descriptor (EntryContentBuffer). Same checks, same
// order of the steps, same tree; after a fault while writing the workers take no further file, and the
// first fault met is reported.
bool UnpackArchive(int descriptor, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault, unsigned workers = DefaultUnpackWorkers);

// How an unpack from a descriptor runs, besides its limits.
struct UnpackOptions
{
    // When set, the archive is written whole into a staging folder (StagingFolder, mode 0700) in this folder,
    // or in the destination when this one lies on another file system, and only then committed into the
    // destination by renames: a fault while writing leaves the destination as it was. The checks against
    // the destination are made before, as without staging. The folder goes when the unpack ends.
    std::string stagingParent;
    // Part of the staging folder's name (the archive's own name, say).
    std::string stagingLabel;
    // Told of the unpacked bytes written so far and of all the archive's files announce, from the writing
    // threads, after each piece written.
    std::function<void(std::uint64_t written, std::uint64_t total)> progress;
    unsigned workers = DefaultUnpackWorkers;
    // A staging folder to unpack into instead of a new one, with the entries that were unpacked into it
    // already from their local headers (StreamingUnpacker, while the archive was downloaded). Each of those
    // must be an entry of the archive's directory at the same place in the archive, with the same name,
    // method, sizes and CRC-32, else the archive is refused; those are not written again, and the room they
    // take on the disk is taken already. The others are written as without them.
    StagingFolder* staging = nullptr;
    const std::vector<StreamedEntry>* prepared = nullptr;
};

bool UnpackArchive(int descriptor, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault, const UnpackOptions& options);

} // namespace Corvane::UpdateManager
