/*
 * Measures the time from construction to stop() or destruction and logs it when the object is
 * destroyed. A default time point in `stopped` means that the timer still runs, so the first
 * stop() counts and later ones change nothing.
 */
#include "basictools/CTiming.h"

#include "basictools/LogLine.h"

namespace Corvane {

CTiming::CTiming(std::string name_, LogLevel level_, std::int32_t unitFlag_, std::string category_)
    : name(std::move(name_)), category(std::move(category_)), level(level_), unitFlag(unitFlag_),
      start(Clock::now())
{
}

CTiming::~CTiming()
{
    if (stopped == Clock::time_point{})
        stopped = Clock::now();
    logLine(category, level, name, " : ", elapsed(), " ", unitName());
}

const char* CTiming::unitName() const { return unitFlag == 0 ? "micros" : "ms"; }

void CTiming::stop()
{
    if (stopped == Clock::time_point{})
        stopped = Clock::now();
}

std::int64_t CTiming::elapsed() const
{
    const Clock::time_point end = stopped == Clock::time_point{} ? Clock::now() : stopped;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    // Integer division drops the rest: 1999999 ns gives 1999 micros or 1 ms.
    return unitFlag == 0 ? ns / 1000 : ns / 1000000;
}

} // namespace Corvane
