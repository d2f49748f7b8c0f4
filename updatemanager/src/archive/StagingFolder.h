#pragma once

#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/archive/ArchiveEntry.h"
#include "updatemanager/src/archive/ArchiveFault.h"
#include "updatemanager/src/archive/DestinationTree.h"

#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// A private folder in which an archive is unpacked whole before any of it reaches its destination, then
// committed into the destination by renames: a damaged entry, a refusal, a cancel or a killed process before
// the commit leaves the destination as it was; a commit that fails half-way puts back what it replaced.
//
// The folder is ".staging-<label>-<process id>-XXXXXX" (mode 0700) in a parent on the destination's file
// system, locked (flock) for as long as this object lives, so that a later run can tell a folder in use from
// one that a killed run left. Its entries lie in "tree"; what the destination held at their places is moved
// to "aside" during the commit. Its journal "commit" is written, complete, just before the first rename into
// the destination: a folder left with a journal is one whose commit had begun, which the next run finishes
// (RecoverStaging), and one without is removed with everything in it.
//
// The journal is text: "corvane-staging 1", the destination's path, then a line per entry in commit order,
// "D <octal bits> <path>" for a folder and "E <path>" for a file or a link, paths relative to the destination
// with '%', line breaks and other control characters written as "%XX".
class StagingFolder
{
public:
    StagingFolder() = default;
    // Removes the folder and everything left in it.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Creates and locks the folder in `parent`, and opens its tree; false with the reason in `error`.
    bool create(const std::string& parent, const std::string& label, std::string& error);

    const std::string& path() const { return folder; }
    std::string treePath() const { return folder + "/tree"; }
    const DestinationTree& tree() const { return staged; }

    // Moves `entries` (checked, in the order of their names) from the tree into `destination` (open on
    // `destinationPath`): folders made where missing, files and links renamed in (what was at their place put
    // aside), the folders' own bits last, the deepest first. The journal is written first. False with the
    // first fault, every file and link put back as it was.
    bool commit(const DestinationTree& destination, const std::string& destinationPath,
                const std::vector<ArchiveEntry>& entries, ArchiveFault& fault);

private:
    // The commit by exchanges at the top of the destination (TopLevelSwap), where its file system has them.
    bool commitBySwap(const DestinationTree& destination, const std::string& destinationPath,
                      const std::vector<ArchiveEntry>& entries, ArchiveFault& fault);

    std::string folder;
    Platform::UniqueDescriptor lock;
    DestinationTree staged;
};

// Where to stage an archive that goes into `destination`: `preferred` (the download folder) when it lies on
// the destination's file system and this process may write in it, else the destination itself (renames do
// not cross file systems).
std::string StagingParent(const std::string& preferred, const std::string& destination);

// Goes through the staging folders in `parent` that no live process holds: each one of this user (a folder,
// not a link, mode 0700) whose commit had begun is committed to its end, then every one is removed. Folders of
// other users and anything else are left alone. Logs what it does; returns how many it removed.
int RecoverStaging(const std::string& parent);

} // namespace Corvane::UpdateManager
