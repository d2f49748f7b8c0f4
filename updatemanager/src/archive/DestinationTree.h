#pragma once

#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/archive/ArchiveEntry.h"
#include "updatemanager/src/archive/ArchiveFault.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// The folder an archive is unpacked into, reached only through descriptors: every path below it is walked
// element by element without following links, and a parent that is a link or no folder stops the walk. A
// file is written under a fresh name beside its place and renamed into it, a link made the same way, so
// that nothing is ever written through a link or another name of a file.
class DestinationTree
{
public:
    // Opens `folder`, creating it and its missing parents (mode 0755) by their path; false with the reason in
    // `error` when it cannot be opened.
    bool open(const std::string& folder, std::string& error);

    // Without writing anything: whether each parent of the entry that exists already is a folder, not a link,
    // the entry's own place holds nothing that it cannot replace (a folder for a file or a link, a link or
    // a file for a folder), this process may write in the folder where the entry or its first missing parent
    // is made, and a folder that is there already is its own or has the entry's bits.
    bool checkPlace(const ArchiveEntry& entry, ArchiveFault& fault) const;

    // Creates the entry's missing parents (mode 0755) and the entry itself. A folder is created with mode
    // 0755 (its own bits come with `applyFolderPermissions`); a file gets the entry's bits and at most
    // `entry.size` bytes of `content`, more being a fault; a link's target, followed through the links that
    // the destination holds now, must stay inside the destination, and the link made must read back as
    // that target (else it is removed).
    bool makeFolder(const ArchiveEntry& entry, ArchiveFault& fault) const;
    // `intact` is asked once all of `content` has been read, before the file is put in place.
    // `wrote`, when given, is told of each piece of bytes written (from the calling thread).
    bool writeFile(const ArchiveEntry& entry, std::istream& content, const std::function<bool()>& intact,
                   ArchiveFault& fault, const std::function<void(std::size_t)>& wrote = {}) const;
    bool makeLink(const ArchiveEntry& entry, ArchiveFault& fault) const;
    // Takes the file that lies at the entry's place already (unpacked there before) as the entry: it must be
    // a regular file of the entry's size; it gets the entry's bits.
    bool keepFile(const ArchiveEntry& entry, ArchiveFault& fault) const;
    bool applyFolderPermissions(const ArchiveEntry& entry, ArchiveFault& fault) const;

    // Renames the file or link of `entry` from this tree to its place in `target` (on the same file system),
    // over whatever file or link is there, its missing parents made in `target` (mode 0755); a link only when
    // it stays inside `target`, followed through the links that `target` holds now. An entry that this tree
    // does not hold was moved already: true.
    bool moveInto(const DestinationTree& target, const ArchiveEntry& entry, ArchiveFault& fault) const;
    // The same without the check of a link: for putting what a destination held aside, and back.
    bool moveAside(const DestinationTree& target, const ArchiveEntry& entry, ArchiveFault& fault) const;
    // Renames the folder of `entry`, with everything in it, from this tree to its place in `target` (on the
    // same file system), where nothing may be: never over anything. Its parents are made in `target`. False
    // when this tree holds no folder there, something is at its place in `target`, or the rename fails.
    bool moveFolderInto(const DestinationTree& target, const ArchiveEntry& entry) const;
    // Whether this tree holds a file or a link (not a folder) at the entry's place.
    bool holds(const ArchiveEntry& entry) const;
    // Removes the file or link at the entry's place; true when none is left there.
    bool remove(const ArchiveEntry& entry) const;

    // The target of the link at `path` (elements below the destination, its parents walked without following
    // links), or nothing when no link is there.
    std::optional<std::string> linkAt(const std::vector<std::string>& path) const;

    // The open folder itself.
    int descriptor() const { return root.get(); }

private:
    // The target of the link `name` in the open folder `folder`, or nothing.
    static std::optional<std::string> linkAt(int folder, const std::string& name);

    // The folder of `elements[0..count)`, walked without following links; created (mode 0755) where missing
    // when `create` is set. Invalid with the reason in `why` otherwise (errno ENOENT when only missing), or,
    // given `walked`, the last folder that exists with the count of elements walked to it in `walked`.
    Platform::UniqueDescriptor folderAt(const std::vector<std::string>& elements, std::size_t count, bool create,
                                        std::string& why, std::size_t* walked = nullptr) const;
    // moveInto, checking a link when `checkLink`.
    bool move(const DestinationTree& target, const ArchiveEntry& entry, bool checkLink, ArchiveFault& fault) const;
    // Whether this process may create entries in `folder` (the first `walked` parents of `entry`).
    static bool writable(int folder, const ArchiveEntry& entry, std::size_t walked, ArchiveFault& fault);

    Platform::UniqueDescriptor root;
};

} // namespace Corvane::UpdateManager
