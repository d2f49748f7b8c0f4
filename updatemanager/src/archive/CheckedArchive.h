#pragma once

#include "updatemanager/src/archive/ArchiveEntry.h"
#include "updatemanager/src/archive/ArchiveFault.h"
#include "updatemanager/src/archive/ArchiveLimits.h"
#include "updatemanager/src/archive/LinkResolution.h"

#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

namespace Corvane::UpdateManager {

// A ZIP archive read from a seekable stream and checked whole before anything of it is written. It is
// refused when its directory does not match its entries, when its end record announces or it holds more
// entries than the limits allow (the announced count before any header is parsed), when its end record marks
// a ZIP64 archive without a ZIP64 end record, when its entries announce more bytes than the limits allow or
// one of them expands more than they allow, when an entry is encrypted or compressed by a method other than
// deflate, when an entry's name is absolute, holds a ".." element, a backslash or a zero byte or names a
// drive, when two entries land at one place or differ only in the case of their ASCII letters, when an entry
// is a device file, a FIFO or a socket, when an entry lies below a link or a file of the archive, when a
// link's target holds a zero byte or a ".." after a named element, or when a link's target, followed through
// the archive's own links, leaves the destination. A link's target is read only up to the longest path the
// system takes. Entries keep their owner's bits and everyone's read and execute bits, nothing more.
class CheckedArchive
{
public:
    // Reads nothing yet; `in` must outlive this object.
    explicit CheckedArchive(std::istream& in);
    ~CheckedArchive();
    CheckedArchive(const CheckedArchive&) = delete;
    CheckedArchive& operator=(const CheckedArchive&) = delete;

    // Reads and checks the whole archive: false with the first fault found. The ZIP reader's exceptions for a
    // damaged archive pass through.
    bool check(const ArchiveLimits& limits, ArchiveFault& fault);

    // After a successful check: whether every link of the archive also stays inside the destination when it is
    // followed, at the places where the archive puts nothing, through the links that `destination` finds there
    // (path elements below the destination, walked without following links). False with the first link that
    // leaves.
    bool checkLinksThrough(const LinkLookup& destination, ArchiveFault& fault) const;

    // The entries after a successful check, in the order of their names.
    const std::vector<ArchiveEntry>& entries() const { return checked; }

    // A stream of a file entry's unpacked bytes (its CRC is known once everything has been read).
    std::unique_ptr<Poco::Zip::ZipInputStream> content(const ArchiveEntry& entry) const;

private:
    // Reads every entry within `limits` into `checked`, in an archive of `archiveSize` bytes.
    bool readEntries(const ArchiveLimits& limits, std::uint64_t archiveSize, ArchiveFault& fault);
    // Reads the target of every link of `checked`.
    bool readLinkTargets(ArchiveFault& fault);

    std::istream& in;
    std::unique_ptr<Poco::Zip::ZipArchive> zip;
    std::vector<ArchiveEntry> checked;
};

} // namespace Corvane::UpdateManager
