/*
 * Sets the close-on-exec flag on a range of descriptors, falling back from one way to the next. A
 * single close_range call is tried first where the headers offer it, then a walk over the
 * descriptors the system lists, then a probe of the numbers up to a bound. The two fallbacks share
 * markOne, which passes over numbers that are not open.
 */
#include "app/CloseOnExec.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace Corvane::Updater {
namespace {

void markOne(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
        ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

// Marks the descriptors that the system lists as open; false when it lists none.
bool markListed(int lowest)
{
#if defined(__linux__)
    DIR* folder = ::opendir("/proc/self/fd");
#else
    DIR* folder = ::opendir("/dev/fd");
#endif
    if (folder == nullptr)
        return false;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder))
    {
        char* end = nullptr;
        const long descriptor = std::strtol(entry->d_name, &end, 10);
        // The names "." and ".." fail the number test. The listing's own descriptor is left out
        // because closedir is about to close it.
        if (end != entry->d_name && *end == '\0' && descriptor >= lowest && descriptor <= INT_MAX
            && descriptor != own)
            markOne(static_cast<int>(descriptor));
    }
    ::closedir(folder);
    return true;
}

} // namespace

void markDescriptorsCloseOnExec(int lowest)
{
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
    if (::close_range(static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    if (markListed(lowest))
        return;
    // With a limit of 1024 and a lowest of 3 this probes 3 to 1023; the cap keeps a huge limit
    // from costing millions of calls.
    const long highest = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int descriptor = lowest; descriptor < highest; ++descriptor)
        markOne(descriptor);
}

} // namespace Corvane::Updater
