#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Corvane::Updater {

// The speed of a download as the window sees it: fed with how many bytes have arrived, at every tick, it
// keeps a rate smoothed over the last seconds and from it estimates the time the rest takes. The bytes of
// one tick come in bursts (a chunk at a time), so the rate is taken over spans of at least `span`, and each
// span counts the more the longer it is (an exponential average with the time constant `smoothing`).
class TransferRate
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds span{500};
    static constexpr std::chrono::milliseconds smoothing{3000};
    // No estimate before the download has been watched this long: the first spans say little.
    static constexpr std::chrono::milliseconds settling{1500};

    // `bytes` have arrived by `at`. Fewer than before start the estimate again (the download restarted).
    void sample(Clock::time_point at, std::int64_t bytes);

    // Bytes a second, once estimated.
    std::optional<double> bytesPerSecond() const;
    // How long `remaining` more bytes take at that rate; none while there is no rate, or none above zero.
    std::optional<double> secondsLeft(std::int64_t remaining) const;

private:
    void reset();

    bool started = false;
    Clock::time_point firstAt;
    Clock::time_point spanAt;
    std::int64_t spanBytes = 0;
    std::int64_t lastBytes = 0;
    double rate = 0.0;
    bool rated = false;
    bool settled = false;
};

} // namespace Corvane::Updater
