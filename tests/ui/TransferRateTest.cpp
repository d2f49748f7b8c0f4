// The download's speed as the window samples it on its ticks: smoothed, estimated only once it has been
// watched for a while, started again when the download starts again.
#include "ui/TransferRate.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace Corvane::Updater {
namespace {

using namespace std::chrono_literals;
using Clock = TransferRate::Clock;

// A stretch of a download: `rate` bytes a second for `length`, seen in whole chunks of `chunk` bytes.
struct Stretch
{
    std::chrono::milliseconds length;
    double rate;
    std::int64_t chunk = 1;
};

struct RateCase
{
    const char* name;
    std::vector<Stretch> stretches;
    std::optional<double> expected;  // none: no estimate
    double tolerance = 0.02;         // relative
};

// Feeds the stretches to `rate`, sampled every 50 ms as the window's timer does.
void Feed(TransferRate& rate, const std::vector<Stretch>& stretches, Clock::time_point& at, double& arrived)
{
    for (const Stretch& s : stretches)
        for (auto t = 0ms; t < s.length; t += 50ms)
        {
            at += 50ms;
            arrived += s.rate * 0.05;
            const auto whole = static_cast<std::int64_t>(arrived);
            rate.sample(at, whole - whole % s.chunk);
        }
}

TEST(TransferRate, EstimatesTheSmoothedRate)
{
    const RateCase cases[] = {
        {"too early to tell", {{1000ms, 1e6}}, std::nullopt},
        {"steady", {{3000ms, 1e6}}, 1e6},
        // 256 KiB at a time, four times a second on average: the spans even the bursts out.
        {"in bursts", {{6000ms, 1e6, 256 * 1024}}, 1e6, 0.15},
        {"faster later", {{3000ms, 1e6}, {12000ms, 4e6}}, 4e6, 0.05},
        {"slower later", {{3000ms, 4e6}, {12000ms, 1e6}}, 1e6, 0.15},
    };
    for (const RateCase& c : cases)
    {
        TransferRate rate;
        Clock::time_point at{};
        double arrived = 0;
        Feed(rate, c.stretches, at, arrived);
        if (!c.expected)
        {
            EXPECT_FALSE(rate.bytesPerSecond().has_value()) << c.name;
            EXPECT_FALSE(rate.secondsLeft(1000).has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(rate.bytesPerSecond().has_value()) << c.name;
        EXPECT_NEAR(*rate.bytesPerSecond(), *c.expected, *c.expected * c.tolerance) << c.name;
        ASSERT_TRUE(rate.secondsLeft(static_cast<std::int64_t>(*c.expected) * 10).has_value()) << c.name;
        EXPECT_NEAR(*rate.secondsLeft(static_cast<std::int64_t>(*c.expected) * 10), 10.0, 10.0 * c.tolerance * 1.1)
            << c.name;
    }
}

TEST(TransferRate, AStallMakesTheTimeLeftGrowAndNothingLeftTakesNoTime)
{
    TransferRate rate;
    Clock::time_point at{};
    double arrived = 0;
    Feed(rate, {{3000ms, 1e6}}, at, arrived);
    const std::optional<double> before = rate.secondsLeft(5000000);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(rate.secondsLeft(0), 0.0);
    Feed(rate, {{5000ms, 0.0}}, at, arrived);
    const std::optional<double> after = rate.secondsLeft(5000000);
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(*after, *before * 4) << "five seconds without a byte";
}

TEST(TransferRate, ADownloadThatStartsAgainIsEstimatedAfresh)
{
    TransferRate rate;
    Clock::time_point at{};
    double arrived = 0;
    Feed(rate, {{3000ms, 1e6}}, at, arrived);
    ASSERT_TRUE(rate.bytesPerSecond().has_value());
    arrived = 0;  // the server sent the file from its start again
    Feed(rate, {{1000ms, 2e6}}, at, arrived);
    EXPECT_FALSE(rate.bytesPerSecond().has_value()) << "no estimate carried over from the first attempt";
    Feed(rate, {{2000ms, 2e6}}, at, arrived);
    ASSERT_TRUE(rate.bytesPerSecond().has_value());
    EXPECT_NEAR(*rate.bytesPerSecond(), 2e6, 2e6 * 0.02);
}

} // namespace
} // namespace Corvane::Updater
