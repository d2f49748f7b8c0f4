#pragma once

#include <cstdint>
#include <string>

namespace Corvane::UpdateManager {

// Too little room on a disk for an update: the folder on that disk, the room that the update takes there in
// all (its download, its unpacked files and what goes with them, as DiskRoom counts), and how much more room
// that is than the disk has free once nothing of the update is left on it.
struct RoomShortage
{
    std::string folder;
    std::uint64_t needed = 0;
    // 0 when it is not known: the disk filled up while the update was written, through no count of its own.
    std::uint64_t missing = 0;
    // `needed` counts only what the update was known to take when it stopped (its download, say, before its
    // unpacked size was known): it takes at least that.
    bool atLeast = false;

    // Once nothing of the update is left on the disk: sets `missing` to how much more room than the disk of
    // `folder` has free now the update needs, when it needs more; leaves it as it is otherwise (or when the
    // disk cannot be measured). What the user is told to free is then what frees enough.
    void measureMissing();

    // For the user, as the end of a sentence: `there is not enough room in "FOLDER": the update needs
    // 41.2 MB, 12.0 MB more than is free`.
    std::string text() const;

    // `bytes` as a person reads it, in decimal units with one decimal, rounded up (what to free is never
    // shown smaller than it is): "512 bytes", "4.1 kB", "41.2 MB", "1.3 GB".
    static std::string Size(std::uint64_t bytes);
};

} // namespace Corvane::UpdateManager
