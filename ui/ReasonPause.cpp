#include "ui/ReasonPause.h"

#include <cmath>
#include <cstdlib>

namespace Corvane::Updater {

std::chrono::milliseconds ReasonPause::lengthFrom(const char* text)
{
    if (text == nullptr || *text == '\0')
        return defaultLength;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // An hour at most: a typing error must not keep a run (and the product it relaunches) for days.
    if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0 || seconds > 3600.0)
        return defaultLength;
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

ReasonPause::ReasonPause() : ReasonPause(lengthFrom(std::getenv(variable))) {}

ReasonPause::ReasonPause(std::chrono::milliseconds length_) : length(length_) {}

bool ReasonPause::start(Clock::time_point now)
{
    if (until.has_value())
        return true;
    if (length <= std::chrono::milliseconds::zero())
        return false;
    until = now + length;
    return true;
}

} // namespace Corvane::Updater
