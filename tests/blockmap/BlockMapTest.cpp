/*
 * Checks the coded form of block maps in both directions and the lookup of a chunk by offset. Maps
 * made by the library from bytes must survive encoding and decoding. For the rest, the tests write
 * the layout themselves, field by field, and compress it with zlib, so the decoder is measured
 * against an independent writer. The same writer produces damaged maps: a consistent layout is
 * built first, then edited, then compressed, and the decoder must refuse each with an exact
 * reason.
 */
#include "tests/blockmap/BlockMapTestSupport.h"
#include "updatemanager/src/blockmap/BlockMap.h"
#include "updatemanager/src/blockmap/ContentChunker.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace Corvane::Testing {
namespace {

using UpdateManager::BlockChunk;
using UpdateManager::BlockMap;

// A map's layout written field by field, uncompressed, so that a test can set any field to anything.
struct RawLayout
{
    std::string magic = "CVBLKMAP";
    std::uint64_t version = 1;
    std::uint64_t minChunk = BlockMap::MinChunk;
    std::uint64_t averageChunk = BlockMap::AverageChunk;
    std::uint64_t maxChunk = BlockMap::MaxChunk;
    std::uint64_t fileSize = 0;
    std::uint64_t count = 0;
    std::vector<BlockChunk> chunks;

    // Chunks of these lengths laid end to end from 0; the file size and count follow them.
    static RawLayout of(const std::vector<std::uint32_t>& lengths)
    {
        RawLayout layout;
        for (const std::uint32_t length : lengths)
        {
            BlockChunk chunk;
            // The file size so far is the next chunk's start, so the chunks touch without gaps.
            // Lengths 8192, 10000 and 5 give offsets 0, 8192 and 18192 and a file size of 18197.
            chunk.offset = layout.fileSize;
            chunk.length = length;
            // Filled with the chunk's number from 1, so neighbouring chunks differ and a swap or a
            // misread entry shows up in comparisons.
            chunk.hash.fill(static_cast<std::uint8_t>(layout.chunks.size() + 1));
            layout.chunks.push_back(chunk);
            layout.fileSize += length;
        }
        layout.count = layout.chunks.size();
        return layout;
    }

    // The header takes 8 + 4 * 4 + 2 * 8 = 40 bytes and each entry 8 + 4 + 32 = 44. The count is
    // written as the field stands, not taken from the chunks, so a test can make the two disagree.
    std::string raw() const
    {
        std::string out = magic;
        put(out, version, 4);
        put(out, minChunk, 4);
        put(out, averageChunk, 4);
        put(out, maxChunk, 4);
        put(out, fileSize, 8);
        put(out, count, 8);
        for (const BlockChunk& chunk : chunks)
        {
            put(out, chunk.offset, 8);
            put(out, chunk.length, 4);
            out.append(reinterpret_cast<const char*>(chunk.hash.data()), chunk.hash.size());
        }
        return out;
    }

    // Lowest byte first, whatever the machine's own order: 8192 in 4 bytes is 00 20 00 00. Bits
    // above the given width are dropped.
    static void put(std::string& out, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
};

std::string Compress(const std::string& raw)
{
    // compressBound gives the largest size the result can have. compress2 then replaces it with
    // the real one, and the string has to be cut to that, or the stream would be followed by zero
    // bytes that decode refuses as trailing.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

TEST(BlockMapCoding, EncodedMapsReadBackAsTheyWere)
{
    // No bytes, a single byte, a run of equal bytes one longer than a chunk may be, which needs at
    // least two chunks, and random data for many chunks.
    const std::vector<std::string> files = {"", "x", std::string(BlockMap::MaxChunk + 1, '\0'),
                                            RandomBytes(700 * 1024, 1)};
    for (const std::string& bytes : files)
    {
        const BlockMap map = UpdateManager::MapOfBytes(bytes);
        const std::string encoded = map.encode();
        ASSERT_GE(encoded.size(), 2u);
        // The low four bits of a zlib stream's first byte name the method, and 8 is deflate.
        EXPECT_EQ(static_cast<unsigned char>(encoded[0]) & 0x0F, 8) << "a zlib stream of deflate";
        std::string why;
        const std::optional<BlockMap> back = BlockMap::decode(encoded, why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(*back, map);
        EXPECT_EQ(back->fileSize, bytes.size());
    }
}

TEST(BlockMapCoding, TheLayoutIsTheDocumentedOne)
{
    // Written by hand here, read by the library: the README's layout, not just what encode happens to do.
    const RawLayout layout = RawLayout::of({BlockMap::MinChunk, BlockMap::MaxChunk, 1});
    std::string why;
    const std::optional<BlockMap> map = BlockMap::decode(Compress(layout.raw()), why);
    ASSERT_TRUE(map) << why;
    EXPECT_EQ(map->fileSize, layout.fileSize);
    EXPECT_EQ(map->chunks, layout.chunks);
    EXPECT_EQ(map->encode().size(), Compress(layout.raw()).size());
}

// A map that decode must refuse, with the complete reason it has to give and not just a part of
// it.
struct Damaged
{
    const char* name;
    std::string encoded;
    std::string why;
};

// Starts from a consistent layout, so the edit is the only thing wrong with it. A plain function
// pointer is enough because the edits capture nothing.
RawLayout Edited(std::vector<std::uint32_t> lengths, void (*edit)(RawLayout&))
{
    RawLayout layout = RawLayout::of(lengths);
    edit(layout);
    return layout;
}

std::vector<Damaged> DamagedMaps()
{
    constexpr std::uint32_t Min = BlockMap::MinChunk;
    const std::string valid = Compress(RawLayout::of({Min, Min, 100}).raw());
    // Changed before compressing. A byte changed afterwards would damage the stream, and the magic
    // would never be looked at.
    std::string otherMagic = RawLayout::of({Min}).raw();
    otherMagic[2] = 'X';
    // Some edits adjust a second field to get past an earlier check. For 3 announced entries the
    // size grows by 20000, since 8292 bytes allow only 2 chunks; then 40 + 3 * 44 = 172 bytes are
    // announced and 40 + 2 * 44 = 128 found. For a count of 2^36 the file size is 2^50, which
    // would allow 2^37 chunks, so only the limit for any map refuses it. That limit is (268435456
    // - 40) / 44, rounded down to 6100804.
    return {
        {"empty input", "", "it is empty"},
        {"not zlib", "CVBLKMAP and more", "its stream is damaged (incorrect header check)"},
        {"other magic", Compress(otherMagic), "it is not a block map (no CVBLKMAP)"},
        {"other version", Compress(Edited({Min}, [](RawLayout& l) { l.version = 2; }).raw()),
         "it has format version 2, not 1"},
        {"other bounds", Compress(Edited({Min}, [](RawLayout& l) { l.maxChunk = 128 * 1024; }).raw()),
         "it was chunked with other bounds (8192, 16384, 131072)"},
        {"huge count", Compress(Edited({Min}, [](RawLayout& l) { l.count = 9999999; }).raw()),
         "it lists 9999999 chunks, more than a file of 8192 bytes can have"},
        {"count beyond any map",
         Compress(Edited({Min}, [](RawLayout& l) { l.fileSize = 1ull << 50; l.count = 1ull << 36; }).raw()),
         "it lists 68719476736 chunks, more than the 6100804 a map may list"},
        {"chunk of an empty file", Compress(Edited({1}, [](RawLayout& l) { l.fileSize = 0; }).raw()),
         "it lists 1 chunks, more than a file of 0 bytes can have"},
        {"not from 0", Compress(Edited({Min, Min}, [](RawLayout& l) { l.chunks[0].offset = 5; }).raw()),
         "chunk 0 starts at 5, not at 0"},
        {"overlapping", Compress(Edited({Min, Min, Min}, [](RawLayout& l) { l.chunks[2].offset -= 1; }).raw()),
         "chunk 2 overlaps chunk 1"},
        {"out of order", Compress(Edited({Min, Min, Min}, [](RawLayout& l) { l.chunks[2].offset = 0; }).raw()),
         "chunk 2 comes before chunk 1 (out of order)"},
        {"gap", Compress(Edited({Min, Min, Min}, [](RawLayout& l) { l.chunks[1].offset += 3; }).raw()),
         "chunk 1 leaves a gap of 3 bytes after chunk 0"},
        {"short of the size", Compress(Edited({Min, 100}, [](RawLayout& l) { l.fileSize += 20; }).raw()),
         "its chunks add up to 8292 bytes where the file has 8312"},
        {"past the size", Compress(Edited({Min, 100}, [](RawLayout& l) { l.fileSize -= 20; }).raw()),
         "its chunks add up to 8292 bytes where the file has 8272"},
        {"chunk too short", Compress(RawLayout::of({Min, Min - 1, 100}).raw()),
         "chunk 1 is 8191 bytes long, less than 8192"},
        {"last chunk empty", Compress(RawLayout::of({Min, 0}).raw()), "chunk 1 is 0 bytes long, less than 1"},
        {"chunk too long", Compress(RawLayout::of({Min, BlockMap::MaxChunk + 1}).raw()),
         "chunk 1 is 65537 bytes long, more than 65536"},
        {"stream cut short", valid.substr(0, valid.size() / 2), "its stream is cut short"},
        {"stream without its checksum", valid.substr(0, valid.size() - 4), "its stream is cut short"},
        {"trailing bytes", valid + "xy", "its stream is followed by 2 more bytes"},
        {"header cut short", Compress(RawLayout::of({Min}).raw().substr(0, 30)),
         "its stream ends after 30 bytes, inside its header"},
        {"fewer entries than announced",
         Compress(Edited({Min, 100}, [](RawLayout& l) { l.count = 3; l.fileSize += 20000; }).raw()),
         "its stream ends after 128 bytes, before the 172 that its header announces"},
        {"more entries than announced",
         Compress(Edited({Min, Min}, [](RawLayout& l) { l.count = 1; l.fileSize = BlockMap::MinChunk; }).raw()),
         "its stream inflates past the 84 bytes that its header announces"},
    };
}

TEST(BlockMapCoding, DamagedAndHostileMapsAreRefusedWithTheirReason)
{
    for (const Damaged& item : DamagedMaps())
    {
        // New for each item, so a reason left over from the one before cannot pass for this one.
        std::string why;
        EXPECT_FALSE(BlockMap::decode(item.encoded, why)) << item.name;
        EXPECT_EQ(why, item.why) << item.name;
    }
}

TEST(BlockMapCoding, AnEmptyFileHasAMapWithoutChunks)
{
    std::string why;
    const std::optional<BlockMap> map = BlockMap::decode(Compress(RawLayout::of({}).raw()), why);
    ASSERT_TRUE(map) << why;
    EXPECT_EQ(map->fileSize, 0u);
    EXPECT_TRUE(map->chunks.empty());
    // With no chunks, 0 is not the first chunk but the number of chunks, the answer for an offset
    // that no chunk holds.
    EXPECT_EQ(map->chunkAt(0), 0u);
}

TEST(BlockMapCoding, AMapLargerThanTheLimitIsNotInflated)
{
    // One byte over the limit. The zeros are no zlib stream either, so getting the reason about
    // the size shows that the length is checked before the stream is touched.
    const std::string huge(BlockMap::MaxEncodedSize + 1, '\0');
    std::string why;
    EXPECT_FALSE(BlockMap::decode(huge, why));
    EXPECT_EQ(why, "it is 268435457 bytes, more than the 268435456 a map may be");
}

TEST(BlockMapCoding, ChunkAtFindsTheChunkHoldingAnOffset)
{
    const RawLayout layout = RawLayout::of({BlockMap::MinChunk, 10000, 5});
    // Filled in directly, without encoding, because the lookup needs only the size and the chunks.
    BlockMap map;
    map.fileSize = layout.fileSize;
    map.chunks = layout.chunks;
    // Tests both sides of each border: 8191 is the last byte of chunk 0 and 8192 the first of
    // chunk 1. The file ends at 18197, so that offset and the largest possible one give 3, the
    // number of chunks.
    const std::vector<std::pair<std::uint64_t, std::size_t>> cases = {
        {0, 0}, {8191, 0}, {8192, 1}, {18191, 1}, {18192, 2}, {18196, 2}, {18197, 3}, {~0ull, 3}};
    for (const auto& [offset, index] : cases)
        EXPECT_EQ(map.chunkAt(offset), index) << offset;
}

} // namespace
} // namespace Corvane::Testing
