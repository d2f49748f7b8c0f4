#pragma once

#include "updatemanager/src/archive/ArchiveFault.h"
#include "updatemanager/src/archive/ArchiveLimits.h"

#include <istream>
#include <string>

namespace Corvane::UpdateManager {

// How many threads write an archive's files when it is read from a descriptor.
constexpr unsigned DefaultUnpackWorkers = 2;

// Unpacks the ZIP archive read from `in` (seekable) into the folder `destination` (created when missing):
// folders, files with their Unix permission bits (never a write bit for group or others, setuid, setgid or
// sticky) and links, the folder structure kept. The archive is checked whole first (CheckedArchive, within
// `limits`), and every place it writes to is checked below the destination (DestinationTree), its links
// followed through the links that the destination already holds; a fault found then refuses it before
// anything is written. Then the folders are made, then the files are written (none beyond its announced
// size), then the links, then the folders get their own bits. A fault while writing (damaged data, an entry
// that unpacks to more than it announced, a place changed meanwhile) stops the unpacking and leaves no
// incomplete file. False with the first fault; never throws for a damaged archive.
bool UnpackArchive(std::istream& in, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault);

// The same, reading the archive from the open file `descriptor` at positions of its own (the descriptor's
// offset is neither used nor moved), with the files written by `workers` threads at once, the largest
// first, each file's bytes inflated straight from the descriptor (EntryContentBuffer). Same checks, same
// order of the steps, same tree; after a fault while writing the workers take no further file, and the
// first fault met is reported.
bool UnpackArchive(int descriptor, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault, unsigned workers = DefaultUnpackWorkers);

} // namespace Corvane::UpdateManager
