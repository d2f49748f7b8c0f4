// The share of installations a description offers its release to: the texts that state one, the element as
// the updater reads it (a malformed share offers the release to everyone, with a log line), and which buckets
// a share takes.
#include "tests/common/LogCapture.h"
#include "updatemanager/src/rollout/RolloutBucket.h"
#include "updatemanager/src/rollout/RolloutShare.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace Corvane::UpdateManager {
namespace {

using boost::property_tree::ptree;

struct TextCase
{
    const char* text;
    int percent; // -1: refused
};

class RolloutShareText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(RolloutShareText, IsAWholePercentageWrittenPlainly)
{
    const std::optional<RolloutShare> share = RolloutShare::FromText(GetParam().text);
    if (GetParam().percent < 0)
    {
        // The operand after << is evaluated only when the expectation fails, which is when share
        // holds a value, so an empty optional is never read here.
        EXPECT_FALSE(share.has_value()) << share->percent();
    }
    else
    {
        // ASSERT leaves the test at once, so the next line does not read an empty optional.
        ASSERT_TRUE(share.has_value());
        EXPECT_EQ(share->percent(), GetParam().percent);
    }
}

// 4294967326 is 2^32 + 30: a parser that let the number wrap in 32 bits would take it for 30. "00"
// and "030" are refused while "0" is accepted, so each share has exactly one spelling.
INSTANTIATE_TEST_SUITE_P(Cases, RolloutShareText,
                         ::testing::Values(TextCase{"0", 0}, TextCase{"1", 1}, TextCase{"30", 30}, TextCase{"99", 99},
                                           TextCase{"100", 100}, TextCase{"101", -1}, TextCase{"999", -1},
                                           TextCase{"1000", -1}, TextCase{"-1", -1}, TextCase{"+30", -1},
                                           TextCase{"030", -1}, TextCase{"00", -1}, TextCase{"30.0", -1},
                                           TextCase{"30.5", -1}, TextCase{" 30", -1}, TextCase{"30 ", -1},
                                           TextCase{"30%", -1}, TextCase{"1e2", -1}, TextCase{"0x1E", -1},
                                           TextCase{"", -1}, TextCase{"true", -1}, TextCase{"4294967326", -1}));

// The property tree keeps plain values as text, so 30 and "30" arrive alike and null arrives as
// the text "null". Objects and arrays become child nodes and leave the node's own text empty.
ptree Element(const std::string& json)
{
    std::istringstream in(json);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

struct ElementCase
{
    const char* name;
    const char* json;
    int percent;
    bool logged; // a warning says the share is malformed
};

void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.name; }

class RolloutShareOfElement : public ::testing::TestWithParam<ElementCase>
{
};

TEST_P(RolloutShareOfElement, IsReadOrIsEveryoneWithALogLine)
{
    Testing::LogCapture log({"description"});
    // The second argument serves only to name the product in the log line looked for below.
    EXPECT_EQ(RolloutShare::Of(Element(GetParam().json), "my-product").percent(), GetParam().percent);
    const bool logged = log.contains("The rollout share of my-product");
    // Compared in both directions: a malformed share must be logged, and a sound or absent one
    // must not be.
    EXPECT_EQ(logged, GetParam().logged);
    if (GetParam().logged)
    {
        EXPECT_TRUE(log.contains("is not a whole number from 0 to 100: the release is offered to every installation"));
    }
}

// A malformed share falls back to 100 and is not moved to the nearest limit: -10 gives 100, not 0.
// A percent of 0 is well formed, offers the release to nobody and logs nothing. Leaving out
// "rollout" altogether is silent, whereas a "rollout" without "percent" is logged, since there the
// author meant to state a share.
INSTANTIATE_TEST_SUITE_P(
    Cases, RolloutShareOfElement,
    ::testing::Values(
        ElementCase{"NoKey", R"({"version": "2.0"})", 100, false},
        ElementCase{"Text", R"({"rollout": {"percent": "30"}})", 30, false},
        ElementCase{"JsonNumber", R"({"rollout": {"percent": 30}})", 30, false},
        ElementCase{"Halted", R"({"rollout": {"percent": "0"}})", 0, false},
        ElementCase{"Everyone", R"({"rollout": {"percent": "100"}})", 100, false},
        ElementCase{"FurtherKeysIgnored", R"({"rollout": {"percent": "5", "note": "canary"}})", 5, false},
        ElementCase{"AboveEveryone", R"({"rollout": {"percent": "150"}})", 100, true},
        ElementCase{"Negative", R"({"rollout": {"percent": -10}})", 100, true},
        ElementCase{"Fraction", R"({"rollout": {"percent": 12.5}})", 100, true},
        ElementCase{"Word", R"({"rollout": {"percent": "half"}})", 100, true},
        ElementCase{"Empty", R"({"rollout": {"percent": ""}})", 100, true},
        ElementCase{"Null", R"({"rollout": {"percent": null}})", 100, true},
        ElementCase{"PercentIsAnObject", R"({"rollout": {"percent": {"value": "30"}}})", 100, true},
        ElementCase{"PercentIsAnArray", R"({"rollout": {"percent": ["30"]}})", 100, true},
        ElementCase{"NoPercent", R"({"rollout": {}})", 100, true},
        ElementCase{"PlainValue", R"({"rollout": "30"})", 100, true},
        ElementCase{"Array", R"({"rollout": [30]})", 100, true}),
    [](const ::testing::TestParamInfo<ElementCase>& p) { return std::string(p.param.name); });

TEST(RolloutShare, WrittenElementIsReadBack)
{
    for (int percent = 0; percent <= 100; ++percent)
    {
        ptree element;
        // element() gives only the content of the share, so it is placed under the key where Of()
        // looks for it.
        element.add_child(RolloutShare::key, RolloutShare(percent).element());
        EXPECT_EQ(RolloutShare::Of(element, "p").percent(), percent);
    }
}

TEST(RolloutShare, TakesExactlyAsManyBucketsAsItsPercentageAndWideningKeepsThem)
{
    for (int percent = 0; percent <= 100; ++percent)
    {
        const RolloutShare share(percent);
        int taken = 0;
        for (int bucket = 0; bucket < RolloutBucket::buckets; ++bucket)
        {
            // With buckets 0 to 99, a share of 30 has to take exactly 30 of them. The inner loop
            // does not run for a bucket the share leaves out. An installation offered a release at
            // 5 percent therefore still gets it at 30.
            taken += share.takes(bucket) ? 1 : 0;
            // Every installation that this share takes, each wider share takes too.
            for (int wider = percent; wider <= 100 && share.takes(bucket); ++wider)
                EXPECT_TRUE(RolloutShare(wider).takes(bucket)) << bucket << " at " << percent << " then " << wider;
        }
        EXPECT_EQ(taken, percent);
    }
    // A share made without a number is the whole, in line with a description that states none.
    EXPECT_TRUE(RolloutShare().offersEveryone());
    EXPECT_FALSE(RolloutShare(99).offersEveryone());
}

// Over many installations, each drawing its bucket from the real random source, a share takes its percentage
// of them (within six standard deviations of 100,000 draws).
TEST(RolloutShare, TakesItsPercentageOfInstallationsThatDrawTheirBuckets)
{
    constexpr int draws = 100000;
    std::vector<int> perBucket(RolloutBucket::buckets, 0);
    for (int i = 0; i < draws; ++i)
    {
        const int bucket = RolloutBucket::Draw();
        // ASSERT and not EXPECT, because the bucket is used as an index just below and one out of
        // range would write outside the vector.
        ASSERT_GE(bucket, 0);
        ASSERT_LT(bucket, RolloutBucket::buckets);
        ++perBucket[static_cast<std::size_t>(bucket)];
    }
    // A bucket expects 100000 / 100 = 1000 draws with a standard deviation of sqrt(100000 * 0.01 *
    // 0.99), about 31.5. Six of these are about 189, hence the limits 810 and 1190.
    for (int count : perBucket)
    {
        EXPECT_GT(count, 810);
        EXPECT_LT(count, 1190);
    }
    // The shares are all measured on the same counts, with no further draws.
    for (const int percent : {1, 5, 30, 50, 60, 99})
    {
        int taken = 0;
        for (int bucket = 0; bucket < RolloutBucket::buckets; ++bucket)
            taken += RolloutShare(percent).takes(bucket) ? perBucket[static_cast<std::size_t>(bucket)] : 0;
        // The spread is widest at 50 percent, where the standard deviation of the fraction is
        // sqrt(0.25 / 100000), about 0.0016. Six of these make 0.0095, just inside the tolerance
        // of 0.01.
        EXPECT_NEAR(static_cast<double>(taken) / draws, percent / 100.0, 0.01) << percent;
    }
}

// A 32-bit word has 4294967296 values, which is 42949672 whole hundreds and 96 left over. Reducing
// those last 96 words modulo 100 would favour buckets 0 to 95, so from 4294967200 on FromWord
// gives no bucket and another word is needed.
TEST(RolloutBucket, WordsAboveTheLastWholeHundredAreDrawnAgain)
{
    EXPECT_EQ(RolloutBucket::FromWord(0), 0);
    EXPECT_EQ(RolloutBucket::FromWord(99), 99);
    EXPECT_EQ(RolloutBucket::FromWord(100), 0);
    EXPECT_EQ(RolloutBucket::FromWord(4294967199u), 99);
    EXPECT_EQ(RolloutBucket::FromWord(4294967200u), std::nullopt);
    EXPECT_EQ(RolloutBucket::FromWord(4294967295u), std::nullopt);
}

} // namespace
} // namespace Corvane::UpdateManager
