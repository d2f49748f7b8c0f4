/*
 * Converts between log levels and their printed names through one table indexed by the level's
 * value.
 */
#include "basictools/LogLevel.h"

#include <array>

namespace Corvane {
namespace {
// The order must follow the enum: "warning" stands at position 3 because Warning is 3.
constexpr std::array<std::string_view, 7> levelNames = {"debug", "info", "notice", "warning",
                                                        "error", "except", "assert"};
}

std::string_view logLevelName(LogLevel level)
{
    auto index = static_cast<std::size_t>(level);
    // A negative value becomes a huge index in the cast and also yields "?".
    return index < levelNames.size() ? levelNames[index] : std::string_view("?");
}

std::optional<LogLevel> logLevelFromName(std::string_view name)
{
    for (std::size_t i = 0; i < levelNames.size(); ++i)
        if (levelNames[i] == name)
            return static_cast<LogLevel>(i);
    return std::nullopt;
}

} // namespace Corvane
