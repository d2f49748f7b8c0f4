/*
 * Turns running byte counts into a smoothed rate and a time left. sample closes a span once it is
 * long enough and blends its rate into the average; the two queries only read the result.
 */
#include "ui/TransferRate.h"

#include <algorithm>
#include <cmath>

namespace Corvane::Updater {

void TransferRate::reset()
{
    *this = TransferRate();
}

void TransferRate::sample(Clock::time_point at, std::int64_t bytes)
{
    // reset clears `started` too, so this same sample becomes the new starting point.
    if (started && bytes < lastBytes)
        reset();
    lastBytes = bytes;
    if (!started)
    {
        started = true;
        firstAt = spanAt = at;
        spanBytes = bytes;
        return;
    }
    const auto elapsed = at - spanAt;
    // The span stays open and later ticks lengthen it.
    if (elapsed < span)
        return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double spanRate = static_cast<double>(bytes - spanBytes) / seconds;
    // A span of 0.5 s weighs about 0.15, one of 3 s about 0.63.
    const double weight = 1.0 - std::exp(-seconds / std::chrono::duration<double>(smoothing).count());
    // The first span is taken whole; blending it with the initial 0 would drag the rate down.
    rate = rated ? rate + weight * (spanRate - rate) : spanRate;
    rated = true;
    spanAt = at;
    spanBytes = bytes;
    settled = at - firstAt >= settling;
}

std::optional<double> TransferRate::bytesPerSecond() const
{
    if (!settled)
        return std::nullopt;
    return rate;
}

std::optional<double> TransferRate::secondsLeft(std::int64_t remaining) const
{
    const std::optional<double> perSecond = bytesPerSecond();
    // Below a byte a second the download stands still: no time it would take can be told.
    if (!perSecond || *perSecond < 1.0)
        return std::nullopt;
    return static_cast<double>(std::max<std::int64_t>(remaining, 0)) / *perSecond;
}

} // namespace Corvane::Updater
