#pragma once

#include <cstdlib>
#include <string>

namespace Corvane::Platform {

// A setting of this machine's stand-ins: the environment variable "CORVANE_" + name when it is set and not
// empty, otherwise the default compiled into the build.
inline std::string runtimeSetting(const std::string& name, const std::string& builtIn)
{
    const char* value = std::getenv(("CORVANE_" + name).c_str());
    return value != nullptr && value[0] != '\0' ? std::string(value) : builtIn;
}

} // namespace Corvane::Platform
