#include "updatemanager/src/archive/ArchiveLimits.h"

#include <algorithm>

namespace Corvane::UpdateManager {
namespace {

// `a` times `b`, or the largest value when that does not fit.
std::uint64_t SaturatedProduct(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

} // namespace

ArchiveLimits ArchiveLimits::forDestination(const std::string& destination)
{
    ArchiveLimits limits;
    // A destination whose disk cannot be measured gets no room at all: nothing is unpacked there.
    limits.room = DiskRoom::of(destination).value_or(DiskRoom{});
    return limits;
}

std::uint64_t ArchiveLimits::totalFor(std::uint64_t archiveSize) const
{
    return std::min(maxTotalSize, std::max(archiveRatioFloor, SaturatedProduct(maxRatio, archiveSize)));
}

bool ArchiveLimits::expandsTooFar(std::uint64_t size, std::uint64_t compressedSize) const
{
    return size > entryRatioFloor && size > SaturatedProduct(maxRatio, compressedSize);
}

} // namespace Corvane::UpdateManager
