#pragma once

#include <chrono>
#include <optional>

namespace Corvane::Updater {

// How long a failed run keeps its window on screen, with the reason shown, before it ends and the product
// starts again: long enough to read one sentence. CORVANE_REASON_SECONDS sets it (seconds, fractions
// allowed; 0 ends the run at once); an unset or unreadable value leaves the default.
class ReasonPause
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr const char* variable = "CORVANE_REASON_SECONDS";
    static constexpr std::chrono::milliseconds defaultLength{5000};

    // The length that `text` (the variable's value, null when unset) asks for.
    static std::chrono::milliseconds lengthFrom(const char* text);

    // With the length the environment asks for.
    ReasonPause();
    explicit ReasonPause(std::chrono::milliseconds length);

    // Starts the pause at `now`, once; false (and nothing started) when it has no length.
    bool start(Clock::time_point now);
    bool started() const { return until.has_value(); }
    // Whether the started pause still holds the run at `now`.
    bool holds(Clock::time_point now) const { return until && now < *until; }
    // Ends the pause at once (the user closed the window).
    void end() { until = Clock::time_point::min(); }

private:
    std::chrono::milliseconds length;
    std::optional<Clock::time_point> until;
};

} // namespace Corvane::Updater
