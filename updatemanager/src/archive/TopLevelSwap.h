#pragma once

#include "updatemanager/src/archive/ArchiveEntry.h"
#include "updatemanager/src/archive/ArchiveFault.h"
#include "updatemanager/src/archive/DestinationTree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// The commit of a staged archive in one step per entry at the top of its destination. An entry that the
// destination holds already is exchanged with the staged one by one atomic exchange (a folder whole, once
// the staged folder holds what the old one holds beyond the release: CarryOver); one that it does not hold
// yet is moved in, never over anything. At every instant each of them is wholly the old release's or wholly
// the new one's, also when the process is killed. What was replaced lands in the staged tree, at the place
// the new entry came from, and goes with it.
class TopLevelSwap
{
public:
    struct Step
    {
        enum class Kind
        {
            Exchange, // with what the destination holds at the name
            Add       // where the destination holds nothing
        };
        Kind kind = Kind::Add;
        std::string name;
        // The staged entry's: where it lies tells whether the step was taken.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        // A folder's own bits, set once it is in place; -1 to leave them.
        int bits = -1;
    };

    TopLevelSwap(const DestinationTree& stagedTree, const DestinationTree& destinationTree)
        : staged(stagedTree), destination(destinationTree)
    {
    }

    // Plans the steps for `entries` (checked, all staged) and makes the staged tree ready for them, without
    // changing the destination: every link of the release checked as it will be followed once in place,
    // each staged folder that replaces one given what the old one holds beyond the release, the bits of
    // the release's folders set below the top. `where` names the destination in reasons. False with the
    // fault.
    bool prepare(const std::vector<ArchiveEntry>& entries, const std::string& where, ArchiveFault& fault);
    const std::vector<Step>& steps() const { return planned; }

    // Takes the planned steps in order. When one fails, those taken are taken back (exchanged again, moved
    // back) and it is false with the fault: the destination is then as it was.
    bool take(ArchiveFault& fault) const;

    // Takes those of `steps` that a process killed during its commit did not take, in order, none taken back:
    // true once every staged entry is in its place.
    static bool finish(const DestinationTree& staged, const DestinationTree& destination,
                       const std::vector<Step>& steps, ArchiveFault& fault);

private:
    bool planStep(const std::string& name, const std::vector<ArchiveEntry>& entries, ArchiveFault& fault);
    bool linksStayInside(const std::vector<ArchiveEntry>& entries, ArchiveFault& fault) const;
    bool carryOver(const Step& step, const std::string& where, ArchiveFault& fault) const;

    const DestinationTree& staged;
    const DestinationTree& destination;
    std::vector<Step> planned;
};

} // namespace Corvane::UpdateManager
