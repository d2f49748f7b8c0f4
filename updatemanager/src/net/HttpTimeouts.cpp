#include "updatemanager/src/net/HttpTimeouts.h"

#include <cstdlib>
#include <string>

namespace Corvane::UpdateManager {

namespace {

long secondsFromEnvironment(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    char* end = nullptr;
    const long seconds = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || seconds <= 0)
        return fallback;
    return seconds;
}

} // namespace

HttpTimeouts HttpTimeouts::current()
{
    HttpTimeouts timeouts;
    timeouts.connect = Poco::Timespan(secondsFromEnvironment("CORVANE_HTTP_CONNECT_TIMEOUT", UPDATER_HTTP_CONNECT_TIMEOUT), 0);
    timeouts.sendReceive = Poco::Timespan(secondsFromEnvironment("CORVANE_HTTP_TIMEOUT", UPDATER_HTTP_TIMEOUT), 0);
    return timeouts;
}

} // namespace Corvane::UpdateManager
