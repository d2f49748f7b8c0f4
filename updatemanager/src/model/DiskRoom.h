#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// The room that a file system has left for this process, counted the way it hands room out: in whole
// blocks. A file takes its size rounded up to whole blocks, a folder one block (some file systems take less
// for a small one, none takes more), so that what fits by this count fits on the disk, and what does not
// is known before anything is written.
struct DiskRoom
{
    std::uint64_t free = 0;         // bytes that this process may still take: the blocks available to it
    std::uint64_t blockSize = 4096; // the file system's unit of room

    // The room of the file system that holds `path`, or its nearest parent folder that exists; nothing when
    // none can be measured.
    static std::optional<DiskRoom> of(const std::string& path);
    // The room of the file system that holds the open file or folder `descriptor`; nothing when it cannot be
    // measured.
    static std::optional<DiskRoom> ofOpen(int descriptor);

    // The room that a file of `size` bytes takes (the largest count when that does not fit in 64 bits).
    std::uint64_t forFile(std::uint64_t size) const;
    // The room that a folder takes.
    std::uint64_t forFolder() const { return blockSize; }
    // The room that a file of `size` bytes takes already once `written` of its bytes are on the disk: the
    // blocks those fill whole.
    std::uint64_t filledBy(std::uint64_t written) const { return written / blockSize * blockSize; }
};

// `a + b`, or the largest count when that does not fit.
std::uint64_t SaturatedSum(std::uint64_t a, std::uint64_t b);

} // namespace Corvane::UpdateManager
