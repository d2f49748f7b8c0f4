// The words of the window's detail line: byte counts, the time left and the download's line as a whole.
#include "ui/DetailText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Corvane::Updater {
namespace {

struct BytesCase
{
    std::int64_t count;
    const char* text;
};

TEST(DetailText, BytesInDecimalUnitsWithOneDecimalBelowAHundred)
{
    // The rows sit on both sides of each rounding step. 99949 is 99.949 kB and keeps its decimal,
    // while 99950 would round to 100.0 and so is written without one. 999500 would round to 1000
    // kB and therefore moves up to 1.0 MB.
    const BytesCase cases[] = {
        {0, "0 bytes"},          {1, "1 byte"},          {999, "999 bytes"},
        {1000, "1.0 kB"},        {1234, "1.2 kB"},       {99949, "99.9 kB"},
        {99950, "100 kB"},       {999499, "999 kB"},     {999500, "1.0 MB"},
        {12345678, "12.3 MB"},   {40100000, "40.1 MB"},  {999999999, "1.0 GB"},
        {1500000000, "1.5 GB"},  {2500000000000, "2.5 TB"},
    };
    for (const BytesCase& c : cases)
        EXPECT_EQ(DetailText::bytes(c.count), c.text) << c.count;
}

struct TimeCase
{
    double seconds;
    const char* text;
};

TEST(DetailText, TimeLeftIsRoundedMoreCoarselyTheLongerItIs)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Up to ten seconds the time is rounded up, so 3.1 gives 4 and 0 still gives 1. After that it
    // goes to the nearest five: 12.5 gives 15, and 57.6 gives 60, which reads as 1 min. 3570 s is
    // 59.5 min and becomes 1 h; 5000 s is 83.3 min and becomes 1 h 25 min. Negative and non-finite
    // values give an empty text.
    const TimeCase cases[] = {
        {0.0, "about 1 s left"},       {0.2, "about 1 s left"},      {3.1, "about 4 s left"},
        {9.99, "about 10 s left"},     {12.0, "about 10 s left"},    {12.5, "about 15 s left"},
        {20.0, "about 20 s left"},     {57.4, "about 55 s left"},    {57.6, "about 1 min left"},
        {89.0, "about 1 min left"},    {90.0, "about 2 min left"},   {1799.0, "about 30 min left"},
        {3570.0, "about 1 h left"},    {5000.0, "about 1 h 25 min left"},
        {7200.0, "about 2 h left"},    {-1.0, ""},                   {nan, ""},
        {infinity, ""},
    };
    for (const TimeCase& c : cases)
        EXPECT_EQ(DetailText::timeLeft(c.seconds), c.text) << c.seconds;
}

struct LineCase
{
    const char* name;
    std::string product;
    std::int64_t done;
    // -1 stands for a total that is not known; the line then says "so far".
    std::int64_t total;
    std::optional<double> secondsLeft;
    const char* text;
};

TEST(DetailText, DownloadLineSaysWhatIsKnown)
{
    // The last row has an estimate that timeLeft turns into an empty text, so the comma before it
    // has to go as well, just as when there is no estimate.
    const LineCase cases[] = {
        {"everything", DetailText::product("MyProduct", "2.0"), 12345678, 40100000, 20.0,
         "MyProduct 2.0 - 12.3 MB of 40.1 MB, about 20 s left"},
        {"no estimate yet", DetailText::product("MyProduct", "2.0"), 0, 40100000, std::nullopt,
         "MyProduct 2.0 - 0 bytes of 40.1 MB"},
        {"unknown total", DetailText::product("MyProduct", "2.0"), 12345678, -1, std::nullopt,
         "MyProduct 2.0 - 12.3 MB so far"},
        {"unknown version", DetailText::product("SKU1", ""), 2048, 4096, 1.5, "SKU1 - 2.0 kB of 4.1 kB, about 2 s left"},
        {"unusable estimate", DetailText::product("A", "1"), 5, 10, -3.0, "A 1 - 5 bytes of 10 bytes"},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(DetailText::downloading(c.product, c.done, c.total, c.secondsLeft), c.text) << c.name;
}

} // namespace
} // namespace Corvane::Updater
