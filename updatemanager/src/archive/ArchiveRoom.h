#pragma once

#include "updatemanager/src/archive/ArchiveEntry.h"
#include "updatemanager/src/model/DiskRoom.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Corvane::UpdateManager {

struct StreamedEntry;

// The room on a disk that unpacking a checked archive takes, as DiskRoom counts it: each file and link its
// size in whole blocks, each folder (those the archive names and those its entries lie in) a block, and for
// a staged unpack the staging folder, its tree, the folder that the commit puts the replaced files aside in,
// and the commit's journal. The product's files that the commit replaces take their room already, and free
// it at the end; so do the entries staged before (while the archive downloaded).
struct ArchiveRoom
{
    enum class Staging
    {
        None, // written straight into the destination
        New,  // into a staging folder made for it
        Made  // into a staging folder made before
    };

    std::uint64_t all = 0;     // what the whole unpack takes
    std::uint64_t toWrite = 0; // what it still takes: `all` less what is staged already

    // The room of unpacking `entries` into `destination` on `disk`. In a staging folder made before,
    // `prepared` (when given) are the entries unpacked into it already, of which `ready` are the archive's file
    // entries that need not be written again.
    static ArchiveRoom of(const std::vector<ArchiveEntry>& entries, const std::string& destination,
                          const DiskRoom& disk, Staging staging, const std::vector<StreamedEntry>* prepared,
                          const std::unordered_set<const ArchiveEntry*>& ready);
};

} // namespace Corvane::UpdateManager
