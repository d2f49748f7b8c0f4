#pragma once

#include <optional>
#include <string_view>

namespace Corvane {

enum class LogLevel : int
{
    Debug = 0,
    Info = 1,
    Notice = 2,
    Warning = 3,
    Error = 4,
    Except = 5,
    Assert = 6,
};

// Printed name of a level, as used in line headers and in the configuration file.
std::string_view logLevelName(LogLevel level);

// The level whose printed name is `name` exactly.
std::optional<LogLevel> logLevelFromName(std::string_view name);

} // namespace Corvane
