#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace Corvane::Platform {

// Writes all `size` bytes to `descriptor`, going on after short writes and interruptions. False when the
// system refuses a write (errno tells why).
inline bool writeAll(int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(descriptor, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace Corvane::Platform
