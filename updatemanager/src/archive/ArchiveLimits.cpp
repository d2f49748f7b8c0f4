#include "updatemanager/src/archive/ArchiveLimits.h"

#include <sys/statvfs.h>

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
    // The nearest folder that exists tells the file system.
    std::string folder = destination.empty() ? std::string(".") : destination;
    struct statvfs info{};
    while (::statvfs(folder.c_str(), &info) != 0)
    {
        if (folder == "/" || folder == ".")
        {
            limits.maxTotalSize = 0;
            return limits;
        }
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? std::string(".")
                 : slash == 0               ? std::string("/")
                                            : folder.substr(0, slash);
    }
    const std::uint64_t available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    limits.maxTotalSize = available - available / 10;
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
