/*
 * Builds the HTTP time-outs and the low-speed floor from environment variables, with a default for
 * each that is unset or unusable.
 */
#include "updatemanager/src/net/HttpTimeouts.h"

#include <cstdlib>
#include <string>

namespace Corvane::UpdateManager {

namespace {

constexpr long defaultDescriptionDeadline = 30;
constexpr long defaultLowSpeedBytes = 1024;
constexpr long defaultLowSpeedTime = 30;

// A whole positive number from the environment, else `fallback`.
long numberFromEnvironment(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    // The text must be a number to its last character and above zero: "45" gives 45, while "45s",
    // "abc", "0" and "-5" give the fallback. A zero therefore cannot be used to switch a limit
    // off.
    if (end == value || *end != '\0' || number <= 0)
        return fallback;
    return number;
}

Poco::Timespan secondsFromEnvironment(const char* name, long fallback)
{
    // The second argument is the microseconds part, so the number counts as whole seconds.
    return Poco::Timespan(numberFromEnvironment(name, fallback), 0);
}

} // namespace

HttpTimeouts HttpTimeouts::current()
{
    HttpTimeouts timeouts;
    timeouts.connect = secondsFromEnvironment("CORVANE_HTTP_CONNECT_TIMEOUT", UPDATER_HTTP_CONNECT_TIMEOUT);
    timeouts.sendReceive = secondsFromEnvironment("CORVANE_HTTP_TIMEOUT", UPDATER_HTTP_TIMEOUT);
    timeouts.descriptionDeadline =
        secondsFromEnvironment("CORVANE_HTTP_DESCRIPTION_DEADLINE", defaultDescriptionDeadline);
    timeouts.lowSpeedBytes = numberFromEnvironment("CORVANE_HTTP_LOW_SPEED_LIMIT", defaultLowSpeedBytes);
    timeouts.lowSpeedTime = secondsFromEnvironment("CORVANE_HTTP_LOW_SPEED_TIME", defaultLowSpeedTime);
    return timeouts;
}

} // namespace Corvane::UpdateManager
