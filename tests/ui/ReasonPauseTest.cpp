// How long a failed run shows its reason: read from the environment's text, held until its end or until
// the user ends it.
#include "ui/ReasonPause.h"

#include <gtest/gtest.h>

namespace Corvane::Updater {
namespace {

using namespace std::chrono_literals;

struct LengthCase
{
    const char* text;  // null: the variable is not set
    std::chrono::milliseconds length;
};

TEST(ReasonPause, LengthFromTheEnvironmentsText)
{
    const LengthCase cases[] = {
        {nullptr, 5000ms}, {"", 5000ms},   {"0", 0ms},       {"2", 2000ms},   {"0.25", 250ms},
        {" 3", 3000ms},    {"3600", 3600000ms},
        // Unreadable, negative or absurd: the default.
        {"abc", 5000ms},   {"3s", 5000ms}, {"-1", 5000ms},   {"nan", 5000ms}, {"inf", 5000ms}, {"1e9", 5000ms},
    };
    for (const LengthCase& c : cases)
        EXPECT_EQ(ReasonPause::lengthFrom(c.text).count(), c.length.count()) << (c.text ? c.text : "(unset)");
}

TEST(ReasonPause, HoldsFromItsStartUntilItsEndOrUntilEnded)
{
    const ReasonPause::Clock::time_point t0{};
    ReasonPause pause(2000ms);
    EXPECT_FALSE(pause.started());
    EXPECT_FALSE(pause.holds(t0));
    ASSERT_TRUE(pause.start(t0));
    EXPECT_TRUE(pause.holds(t0 + 1999ms));
    EXPECT_FALSE(pause.holds(t0 + 2000ms));
    ASSERT_TRUE(pause.start(t0 + 1500ms));
    EXPECT_FALSE(pause.holds(t0 + 2000ms)) << "a second start does not move the end";

    ReasonPause ended(2000ms);
    ASSERT_TRUE(ended.start(t0));
    ended.end();
    EXPECT_TRUE(ended.started());
    EXPECT_FALSE(ended.holds(t0));

    ReasonPause none(0ms);
    EXPECT_FALSE(none.start(t0));
    EXPECT_FALSE(none.started());
    EXPECT_FALSE(none.holds(t0));
}

} // namespace
} // namespace Corvane::Updater
