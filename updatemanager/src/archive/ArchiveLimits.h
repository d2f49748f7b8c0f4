#pragma once

#include "updatemanager/src/model/DiskRoom.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// What an archive may hold before anything of it is written: how many entries, how many bytes unpacked in
// all, and how far its data may expand (as its directory announces them; no entry is ever written beyond
// its announced size, so a header that lies cannot get past these either); and the room on the disk that
// what is left to write of it must fit in.
struct ArchiveLimits
{
    static constexpr std::size_t defaultMaxEntries = 100000;
    // Real installers expand a few times, text and padding a few dozen: 200 times is far above them, and
    // far below what a crafted archive reaches (deflate goes up to about 1000 times).
    static constexpr std::uint64_t defaultMaxRatio = 200;
    // An entry up to this size may expand without limit (a small file of zeros or repeated text does).
    static constexpr std::uint64_t defaultEntryRatioFloor = 1024 * 1024;
    // A whole archive may unpack to this many bytes whatever its own size.
    static constexpr std::uint64_t defaultArchiveRatioFloor = 64 * 1024 * 1024;

    std::size_t maxEntries = defaultMaxEntries;
    std::uint64_t maxTotalSize = std::numeric_limits<std::uint64_t>::max();
    // An entry larger than `entryRatioFloor` unpacks to at most `maxRatio` times its stored bytes; all
    // entries together to at most `maxRatio` times the archive's own size, or `archiveRatioFloor`.
    std::uint64_t maxRatio = defaultMaxRatio;
    std::uint64_t entryRatioFloor = defaultEntryRatioFloor;
    std::uint64_t archiveRatioFloor = defaultArchiveRatioFloor;
    // The room of the disk that the archive is unpacked to, when it bounds the unpack: what the unpack still
    // takes there (ArchiveRoom: less what was staged on that disk before) must fit in its free room, counted
    // in the disk's blocks. No margin is taken off: the count is that of the disk, and a write that fails all
    // the same (another program took the room meanwhile) stops the unpack as any failed write does.
    std::optional<DiskRoom> room = std::nullopt;

    // The limits for unpacking into `destination` (which need not exist yet): the default number of entries
    // and ratios, and the room that its file system has free now.
    static ArchiveLimits forDestination(const std::string& destination);

    // The most bytes that all entries of an archive of `archiveSize` bytes may unpack to: `maxTotalSize`, and
    // `maxRatio` times the archive's size (at least `archiveRatioFloor`).
    std::uint64_t totalFor(std::uint64_t archiveSize) const;
    // Whether an entry of `size` unpacked bytes stored in `compressedSize` bytes expands beyond `maxRatio`.
    bool expandsTooFar(std::uint64_t size, std::uint64_t compressedSize) const;
};

} // namespace Corvane::UpdateManager
