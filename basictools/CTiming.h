#pragma once

#include "basictools/LogLevel.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace Corvane {

// Scoped timer: logs "name : elapsed unit" in its category when destroyed.
class CTiming
{
public:
    using Clock = std::chrono::steady_clock;

    // unitFlag 0 reports microseconds, any other value milliseconds.
    CTiming(std::string name, LogLevel level, std::int32_t unitFlag, std::string category);
    virtual ~CTiming();
    CTiming(const CTiming&) = delete;
    CTiming& operator=(const CTiming&) = delete;

    virtual const char* unitName() const;

    // Stops the clock early; the destructor then reports the time up to this call.
    void stop();

    // The elapsed time in the timer's unit (up to now, or up to stop()).
    std::int64_t elapsed() const;

protected:
    // For tests: place the start so that a known duration has passed.
    void setStart(Clock::time_point when) { start = when; }
    void setStop(Clock::time_point when) { stopped = when; }

private:
    std::string name;
    std::string category;
    LogLevel level;
    std::int32_t unitFlag;
    Clock::time_point start;
    Clock::time_point stopped{};
};

} // namespace Corvane
