// The line that tells a user how much room an update needs and where: sizes in decimal units, rounded up so
// that what it says to free is never less than what is missing.
#include "updatemanager/src/model/RoomShortage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Corvane::Testing {
namespace {

using UpdateManager::RoomShortage;

TEST(RoomShortage, SizesAreRoundedUpInDecimalUnits)
{
    const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
        {0, "0 bytes"},          {1, "1 byte"},           {999, "999 bytes"},    {1000, "1.0 kB"},
        {1001, "1.1 kB"},        {69632, "69.7 kB"},      {999999, "1000.0 kB"}, {1000000, "1.0 MB"},
        {41200000, "41.2 MB"},   {41200001, "41.3 MB"},   {1300000000, "1.3 GB"},
    };
    for (const auto& [bytes, shown] : sizes)
        EXPECT_EQ(RoomShortage::Size(bytes), shown) << bytes;
}

TEST(RoomShortage, SaysWhereHowMuchAndHowMuchMoreThanIsFree)
{
    EXPECT_EQ((RoomShortage{"/tmp/Corvane", 41200000, 12000000, false}.text()),
              "there is not enough room in \"/tmp/Corvane\": the update needs 41.2 MB, 12.0 MB more than is free");
    EXPECT_EQ((RoomShortage{"/tmp/Corvane", 20100000, 5000000, true}.text()),
              "there is not enough room in \"/tmp/Corvane\": the update needs at least 20.1 MB, 5.0 MB more than is "
              "free");
    EXPECT_EQ((RoomShortage{"/tmp/Corvane", 20100000, 0, true}.text()),
              "there is not enough room in \"/tmp/Corvane\": its disk filled up while the update was written (the "
              "update needs at least 20.1 MB)");
}

} // namespace
} // namespace Corvane::Testing
