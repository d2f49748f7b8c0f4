#pragma once

#include <climits>
#include <string>

#include <unistd.h>

namespace Corvane::Platform {

// The folder of the running program's executable file (empty when the kernel cannot tell).
inline std::string runningExecutableFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    const std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace Corvane::Platform
