/*
 * Asks statvfs for a file system's free blocks and does the block arithmetic on the answer. Both
 * factories end in Measured, which replaces a zero block size, so that the divisions in forFile
 * have a usable divisor. Products and sums that would pass 64 bits stop at the largest value
 * instead of wrapping round to a small one.
 */
#include "updatemanager/src/model/DiskRoom.h"

#include <sys/statvfs.h>

#include <limits>

namespace Corvane::UpdateManager {
namespace {

DiskRoom Measured(const struct statvfs& info)
{
    DiskRoom room;
    // The fragment size is the unit that the counts of blocks use (and what a file is rounded up to); a
    // file system that gives none gives its block size.
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    // The last resort of 512 keeps the division in the next statement from dividing by zero.
    room.blockSize = unit != 0 ? unit : 512;
    const auto available = static_cast<std::uint64_t>(info.f_bavail);
    room.free = available > std::numeric_limits<std::uint64_t>::max() / room.blockSize
                    ? std::numeric_limits<std::uint64_t>::max()
                    : available * room.blockSize;
    return room;
}

} // namespace

std::optional<DiskRoom> DiskRoom::of(const std::string& path)
{
    std::string folder = path.empty() ? std::string(".") : path;
    struct statvfs info{};
    // Any failure moves one parent up: "/data/new/file" tries "/data/new", "/data", then "/"; a
    // relative "a/b" tries "a", then ".". Those two ends stop the loop.
    while (::statvfs(folder.c_str(), &info) != 0)
    {
        if (folder == "/" || folder == ".")
            return std::nullopt;
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string(".")
                 : slash == 0               ? std::string("/")
                                            : folder.substr(0, slash);
    }
    return Measured(info);
}

std::optional<DiskRoom> DiskRoom::ofOpen(int descriptor)
{
    struct statvfs info{};
    if (::fstatvfs(descriptor, &info) != 0)
        return std::nullopt;
    return Measured(info);
}

std::uint64_t DiskRoom::forFile(std::uint64_t size) const
{
    // With blocks of 4096, 4097 bytes give 1 + 1 = 2 blocks. Adding the remainder's block after
    // dividing cannot overflow, unlike rounding `size` up first.
    const std::uint64_t blocks = size / blockSize + (size % blockSize != 0 ? 1 : 0);
    return blocks > std::numeric_limits<std::uint64_t>::max() / blockSize ? std::numeric_limits<std::uint64_t>::max()
                                                                          : blocks * blockSize;
}

std::uint64_t SaturatedSum(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace Corvane::UpdateManager
