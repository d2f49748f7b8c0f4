/*
 * Checks that a byte stream is cut into the same chunks however it arrives, and that the chunks
 * cover it fully. The tests take the map of an in-memory string and hold it against other
 * evidence: the cuts of a chunker fed piece by piece, the map of a file, the chunks of an edited
 * copy or a pinned list of offsets. The random inputs have fixed seeds, so a failure repeats with
 * the same bytes.
 */
#include "tests/blockmap/BlockMapTestSupport.h"
#include "updatemanager/src/blockmap/ContentChunker.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <vector>

namespace Corvane::Testing {
namespace {

using UpdateManager::BlockChunk;
using UpdateManager::BlockMap;
using UpdateManager::ContentChunker;

// The ends of the chunks that the chunker finds when the bytes come in pieces of the sizes given in turn.
std::vector<std::uint64_t> CutsInPieces(const std::string& bytes, const std::vector<std::size_t>& pieceSizes)
{
    ContentChunker chunker;
    std::vector<std::uint64_t> cuts;
    std::uint64_t chunkStart = 0;
    std::size_t at = 0;
    for (std::size_t piece = 0; at < bytes.size(); ++piece)
    {
        // The sizes are used in rotation, and the last piece is trimmed to the bytes left: with
        // {1, 65536, 3} the fourth piece has 1 byte again.
        const std::size_t size = std::min(pieceSizes[piece % pieceSizes.size()], bytes.size() - at);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
        std::size_t used = 0;
        while (used < size)
        {
            // The cut counts from the pointer passed in, not from the start of the piece: with at
            // = 8192 and used = 100, a cut of 9000 ends the chunk at 17292.
            const std::optional<std::size_t> cut = chunker.findCut(data + used, size - used);
            if (!cut)
                break;
            used += *cut;
            cuts.push_back(at + used);
            chunkStart = at + used;
        }
        at += size;
        // The chunker must carry its open chunk over from piece to piece: after a cut at 16600 and
        // pieces up to 24576, 7976 bytes are pending.
        EXPECT_EQ(chunker.pending(), at - chunkStart);
    }
    // The end of the input need not be a cut, so the pending bytes make the last chunk. If a cut
    // falls exactly on the end, nothing is pending and the end is not listed twice.
    if (chunker.pending() > 0)
        cuts.push_back(bytes.size());
    return cuts;
}

std::vector<std::uint64_t> Ends(const BlockMap& map)
{
    std::vector<std::uint64_t> ends;
    for (const BlockChunk& chunk : map.chunks)
        ends.push_back(chunk.offset + chunk.length);
    return ends;
}

// Random bytes with a long run of zeros and a short repeated pattern in between: a forced cut at MaxChunk
// and cuts just past MinChunk happen too.
std::string MixedBytes()
{
    std::string bytes = RandomBytes(600 * 1024, 7);
    bytes += std::string(300 * 1024, '\0');
    for (int i = 0; i < 20000; ++i)
        bytes += "abcdefg";
    bytes += RandomBytes(300 * 1024, 8);
    return bytes;
}

TEST(ContentChunker, CutsDoNotDependOnHowTheBytesArriveInPieces)
{
    const std::string bytes = MixedBytes();
    const std::vector<std::uint64_t> whole = Ends(UpdateManager::MapOfBytes(bytes));
    ASSERT_GT(whole.size(), 40u);
    // Sizes just below, at and above 64 and 8192 put piece borders close around MinChunk, and
    // {bytes.size()} gives a single piece. The pieces of the last list end first at 8127, 8128,
    // 8129 and 8193.
    const std::vector<std::vector<std::size_t>> pieceSizes = {
        {1}, {7}, {63}, {64}, {65}, {4096}, {8191}, {8192}, {8193}, {65535}, {65536}, {1 << 20}, {bytes.size()},
        {1, 65536, 3, 8128, 100000}, {8127, 1, 1, 64, 16383, 2}};
    for (const auto& sizes : pieceSizes)
        EXPECT_EQ(CutsInPieces(bytes, sizes), whole) << "pieces of " << sizes.front() << " bytes first";
}

TEST(ContentChunker, ChunksStayWithinTheBoundsAndAverageAsDocumented)
{
    for (const std::string& bytes : {MixedBytes(), std::string(BlockMap::MaxChunk * 3 + 5, '\x5a'),
                                     RandomBytes(BlockMap::MinChunk - 1, 3), RandomBytes(32 << 20, 4)})
    {
        const BlockMap map = UpdateManager::MapOfBytes(bytes);
        std::uint64_t end = 0;
        for (std::size_t i = 0; i < map.chunks.size(); ++i)
        {
            const BlockChunk& chunk = map.chunks[i];
            EXPECT_EQ(chunk.offset, end);
            EXPECT_LE(chunk.length, BlockMap::MaxChunk);
            // Only the last chunk may be shorter than MinChunk, since the input can end anywhere.
            // The input of MinChunk - 1 bytes consists of such a chunk alone.
            EXPECT_GE(chunk.length, i + 1 < map.chunks.size() ? BlockMap::MinChunk : 1u);
            end += chunk.length;
        }
        EXPECT_EQ(end, bytes.size());
        std::string why;
        EXPECT_TRUE(BlockMap::decode(map.encode(), why)) << why;
    }
    // On random bytes the chunks average about 21 KiB: MinChunk, plus a stretch that rarely reaches
    // AverageChunk with 15 bits to match, plus about 8 KiB with 13 bits to match.
    const BlockMap random = UpdateManager::MapOfBytes(RandomBytes(32 << 20, 4));
    const double average = static_cast<double>(random.fileSize) / static_cast<double>(random.chunks.size());
    std::cout << "average chunk on random bytes: " << average << " bytes\n";
    // For these 33554432 bytes the two bounds allow from 1366 to 2047 chunks.
    EXPECT_GT(average, 16 * 1024);
    EXPECT_LT(average, 24 * 1024);
}

TEST(ContentChunker, ChunksAfterAnEditKeepTheirContent)
{
    const std::string before = RandomBytes(2 << 20, 11);
    const std::set<std::array<std::uint8_t, 32>> known = [&before] {
        std::set<std::array<std::uint8_t, 32>> hashes;
        for (const BlockChunk& chunk : UpdateManager::MapOfBytes(before).chunks)
            hashes.insert(chunk.hash);
        return hashes;
    }();
    std::string inserted = before;
    // Everything behind the edit moves by 777 bytes, so the chunks are looked up by hash and not
    // by offset. The cuts must fall into step with the old ones again soon after the edit.
    inserted.insert(3000, RandomBytes(777, 12));
    std::string removed = before;
    removed.erase(40000, 5000);
    for (const std::string& after : {inserted, removed})
    {
        const BlockMap map = UpdateManager::MapOfBytes(after);
        std::size_t kept = 0;
        for (const BlockChunk& chunk : map.chunks)
            kept += known.count(chunk.hash);
        // At most three chunks may be new: of 100 chunks, 97 must have a known hash.
        EXPECT_GE(kept + 3, map.chunks.size()) << kept << " of " << map.chunks.size() << " chunks kept";
    }
}

TEST(ContentChunker, TheCutsOfAFixedInputNeverChange)
{
    // The cut points belong to the format: the publisher and the updater must cut the same bytes alike,
    // or no chunk of a base would match. Only a new format version may change them.
    const BlockMap map = UpdateManager::MapOfBytes(RandomBytes(1 << 20, 2026));
    // Each number is the end of a chunk, so the second chunk has 47969 - 16600 = 31369 bytes. The
    // last one is the input size, and its chunk of 4754 bytes is shorter than MinChunk.
    const std::vector<std::uint64_t> pinned = {
        16600, 47969, 61722, 73529, 84617, 96757, 120511, 151218, 169898, 189598, 207691, 225548, 238880,
        272750, 284365, 301545, 323832, 351617, 370240, 398501, 410666, 424962, 433663, 453634, 487057, 518314,
        535661, 581571, 603400, 619887, 649671, 680819, 711442, 738523, 755732, 790504, 816737, 836806, 860935,
        881698, 902107, 921442, 952804, 967816, 990532, 1008791, 1026151, 1043822, 1048576};
    EXPECT_EQ(Ends(map), pinned);
}

// A folder of its own under the temporary folder, removed with its contents at the end.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = (boost::filesystem::temp_directory_path() / "blockmap-test-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so it needs a writable
        // string.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ScratchFolder()
    {
        // With an error code the removal reports a failure instead of throwing out of the
        // destructor.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = path + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, before a reader
        // gets the path.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    std::string path;
};

TEST(ContentChunker, TheMapOfAFileIsTheMapOfItsBytes)
{
    ScratchFolder folder;
    const std::string bytes = MixedBytes() + RandomBytes(3 << 20, 5);
    for (const std::string& content : {bytes, std::string()})
    {
        std::string why;
        int asked = 0;
        // A callback that returns true stops the reading, so more than 1000 questions for one file
        // would fail the test.
        const std::optional<BlockMap> map = UpdateManager::MapOfFile(folder.write("Setup.dmg", content), why,
                                                                    [&asked] { return ++asked > 1000; });
        ASSERT_TRUE(map) << why;
        EXPECT_EQ(*map, UpdateManager::MapOfBytes(content));
    }
}

TEST(ContentChunker, AFileThatCannotBeReadOrIsStoppedHasNoMap)
{
    ScratchFolder folder;
    const std::string file = folder.write("Setup.dmg", RandomBytes(3 << 20, 6));
    std::string why;
    EXPECT_FALSE(UpdateManager::MapOfFile(folder.path + "/missing.dmg", why));
    EXPECT_EQ(why, "cannot open " + folder.path + "/missing.dmg: No such file or directory");
    // A folder can be opened for reading and fails only at the first read, hence the other
    // message.
    EXPECT_FALSE(UpdateManager::MapOfFile(folder.path, why));
    EXPECT_EQ(why, "cannot read " + folder.path + ": Is a directory");
    int asked = 0;
    // The second question stops the reading, and no third one may follow.
    EXPECT_FALSE(UpdateManager::MapOfFile(file, why, [&asked] { return ++asked == 2; }));
    EXPECT_EQ(why, "stopped while reading " + file);
    EXPECT_EQ(asked, 2);
}

} // namespace
} // namespace Corvane::Testing
