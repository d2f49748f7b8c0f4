#include "tests/common/TempFolder.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/model/EvpDigest.h"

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

// Fed in pieces, from a file's first bytes and from memory, read out on the way: the digest of the whole.
TEST(Md5Digest, FedInPiecesIsTheDigestOfTheWhole)
{
    Corvane::Testing::TempFolder folder;
    const std::string whole(1000000, 'a');
    const std::string file = folder.write("f", whole.substr(0, 700000) + std::string(5, 'x'));
    Md5Digest digest;

    EXPECT_TRUE(digest.updateFromFile(file, 700000));
    EXPECT_EQ(digest.hex(), FileMd5(folder.write("prefix", whole.substr(0, 700000))));
    digest.update(whole.data(), 300000);

    EXPECT_EQ(digest.count(), 1000000);
    EXPECT_EQ(digest.hex(), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_FALSE(digest.updateFromFile(file, 800000)) << "fewer bytes than asked for";
    digest.restart();
    EXPECT_EQ(digest.hex(), "d41d8cd98f00b204e9800998ecf8427e");
}

} // namespace
} // namespace Corvane::UpdateManager
