#include "tests/common/TempFolder.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/model/Md5Digest.h"
#include "updatemanager/src/model/PipelinedMd5.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// Digested on its own thread, block by block: the same digest whatever the sizes of the pieces fed and
// wherever they fall against the blocks, read out on the way and after a restart.
TEST(PipelinedMd5, GivesTheDigestOfOneThread)
{
    Corvane::Testing::TempFolder folder;
    const std::size_t block = PipelinedMd5::BlockSize;
    std::string bytes(3 * block + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 % 253);
    const std::string file = folder.write("f", bytes);
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, bytes.size()})
    {
        for (const std::size_t piece : {std::size_t{8192}, block + 3, 2 * block})
        {
            Md5Digest reference;
            reference.update(bytes.data(), length);
            PipelinedMd5 digest;
            digest.update("stale", 5);
            digest.restart();
            for (std::size_t at = 0; at < length; at += piece)
                digest.update(bytes.data() + at, std::min(piece, length - at));
            EXPECT_EQ(digest.count(), static_cast<std::int64_t>(length));
            EXPECT_EQ(digest.hex(), reference.hex()) << length << " in pieces of " << piece;

            EXPECT_TRUE(digest.updateFromFile(file, 100));
            reference.update(bytes.data(), 100);
            EXPECT_EQ(digest.hex(), reference.hex()) << length << " and a file's first bytes";
        }
    }
}

} // namespace
} // namespace Corvane::UpdateManager
