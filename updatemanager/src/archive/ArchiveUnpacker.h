#pragma once

#include "updatemanager/src/archive/ArchiveFault.h"
#include "updatemanager/src/archive/ArchiveLimits.h"

#include <istream>
#include <string>

namespace Corvane::UpdateManager {

// Unpacks the ZIP archive read from `in` (seekable) into the folder `destination` (created when missing):
// folders, files with their Unix permission bits (never setuid, setgid or sticky) and links, the folder
// structure kept. The archive is checked whole first (CheckedArchive, within `limits`), and every place it
// writes to is checked below the destination (DestinationTree); a fault found then refuses it before anything
// is written. A fault while writing (damaged data, a place changed meanwhile) stops the unpacking and leaves
// no incomplete file. False with the first fault; never throws for a damaged archive.
bool UnpackArchive(std::istream& in, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault);

} // namespace Corvane::UpdateManager
