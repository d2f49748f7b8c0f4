#include "tests/common/TempFolder.h"
#include "updatemanager/src/model/FileMd5.h"

#include <gtest/gtest.h>

namespace Corvane::UpdateManager {
namespace {

TEST(FileMd5, KnownDigestsAndMissingPath)
{
    Corvane::Testing::TempFolder folder;
    struct Case
    {
        std::string content;
        std::string digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        // Crosses many 8192-byte blocks and ends inside one.
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    int n = 0;
    for (const Case& c : cases)
        EXPECT_EQ(FileMd5(folder.write("f" + std::to_string(n++), c.content)), c.digest);
    EXPECT_EQ(FileMd5(folder.file("missing")), "");
}

TEST(FileMd5, UnreadablePathGivesTheDigestOfNoBytes)
{
    Corvane::Testing::TempFolder folder;
    EXPECT_EQ(FileMd5(folder.path().string()), "d41d8cd98f00b204e9800998ecf8427e");
}

} // namespace
} // namespace Corvane::UpdateManager
