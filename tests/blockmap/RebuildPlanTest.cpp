/*
 * Checks the plan that makes a wanted file from a base file: which chunks are copied from the base
 * and which byte ranges are fetched. A table of small maps spelled in letters covers the choices
 * one by one, and a test on real bytes carries a plan out and compares the result. The last test
 * splits the fetched ranges into groups of limited size without losing their order.
 */
#include "tests/blockmap/BlockMapTestSupport.h"
#include "updatemanager/src/blockmap/ContentChunker.h"
#include "updatemanager/src/blockmap/RebuildPlan.h"

#include <gtest/gtest.h>

#include <vector>

namespace Corvane::Testing {
namespace {

using UpdateManager::BlockChunk;
using UpdateManager::BlockMap;
using UpdateManager::FetchRange;
using UpdateManager::GroupRanges;
using UpdateManager::RebuildPlan;

// A map of chunks named by letters: the same letter is the same content, the length is the letter's
// position in the alphabet times 1000 bytes, plus MinChunk (so "a" is 9192 bytes).
BlockMap Lettered(const std::string& letters)
{
    // The running file size is the next offset, so the chunks lie end to end: in "ab", a starts at
    // 0 with 9192 bytes, b at 9192 with 10192, and the file has 19384. Only lower-case letters
    // give sensible lengths.
    BlockMap map;
    for (const char letter : letters)
    {
        BlockChunk chunk;
        chunk.offset = map.fileSize;
        chunk.length = BlockMap::MinChunk + 1000u * static_cast<std::uint32_t>(letter - 'a' + 1);
        chunk.hash.fill(static_cast<std::uint8_t>(letter));
        map.chunks.push_back(chunk);
        map.fileSize += chunk.length;
    }
    return map;
}

std::uint64_t OffsetOf(const BlockMap& map, std::size_t index)
{
    return map.chunks[index].offset;
}

struct PlanCase
{
    const char* name;
    std::string base;
    std::string wanted;
    // Wanted chunks before this index count as made already: they are neither copied nor fetched.
    std::size_t fromChunk;
    // For each wanted chunk, the index of the base chunk it is copied from, or -1 when it is fetched (or
    // before fromChunk).
    std::vector<int> sourceChunks;
    // Each fetched range as its first wanted chunk and chunk count.
    std::vector<std::pair<std::size_t, std::size_t>> fetched;
};

TEST(RebuildPlan, CopiesWhatTheBaseHoldsAndFetchesTheRestInMergedRanges)
{
    // In "cxyaac" from "abc", c comes from base chunk 2, the neighbours x and y merge into one
    // range of two chunks, and both a's are copied from base chunk 0. In "xyzaw" from chunk 2 on,
    // x and y are passed over, and the copied a keeps z and w in separate ranges. A start past the
    // end leaves nothing to do.
    const std::vector<PlanCase> cases = {
        {"same file", "abcd", "abcd", 0, {0, 1, 2, 3}, {}},
        {"content shifted", "abcd", "xabcd", 0, {-1, 0, 1, 2, 3}, {{0, 1}}},
        {"first and last changed", "abcde", "xbcdy", 0, {-1, 1, 2, 3, -1}, {{0, 1}, {4, 1}}},
        {"everything changed", "abcd", "wxyz", 0, {-1, -1, -1, -1}, {{0, 4}}},
        {"empty base", "", "abc", 0, {-1, -1, -1}, {{0, 3}}},
        {"empty wanted", "abc", "", 0, {}, {}},
        {"reordered, repeated", "abc", "cxyaac", 0, {2, -1, -1, 0, 0, 2}, {{1, 2}}},
        {"first occurrence in the base wins", "abab", "b", 0, {1}, {}},
        {"made up to chunk 2", "abc", "xyzaw", 2, {-1, -1, -1, 0, -1}, {{2, 1}, {4, 1}}},
        {"made past the end", "abc", "xy", 5, {-1, -1}, {}},
    };
    for (const PlanCase& item : cases)
    {
        const BlockMap base = Lettered(item.base);
        const BlockMap wanted = Lettered(item.wanted);
        const RebuildPlan plan = RebuildPlan::make(base, wanted, item.fromChunk);

        // The loop below indexes the sources by wanted chunk, so a wrong count must end the test
        // here.
        ASSERT_EQ(plan.sources.size(), wanted.chunks.size()) << item.name;
        std::uint64_t copied = 0;
        for (std::size_t i = 0; i < wanted.chunks.size(); ++i)
        {
            const int from = item.sourceChunks[i];
            EXPECT_EQ(plan.sources[i], from < 0 ? std::nullopt : std::optional<std::uint64_t>(OffsetOf(base, from)))
                << item.name << ", chunk " << i;
            // A base chunk used twice counts twice: "cxyaac" copies 2 * 11192 + 2 * 9192 = 40768
            // bytes.
            copied += from < 0 ? 0 : wanted.chunks[i].length;
        }
        std::vector<FetchRange> expected;
        std::uint64_t fetched = 0;
        for (const auto& [first, count] : item.fetched)
        {
            // A range reaches from the start of its first chunk to the end of its last. In
            // "cxyaac" it starts at 11192, behind c, and has 32192 + 33192 = 65384 bytes.
            const BlockChunk& last = wanted.chunks[first + count - 1];
            const std::uint64_t start = OffsetOf(wanted, first);
            expected.push_back({start, last.offset + last.length - start, first, count});
            fetched += expected.back().length;
        }
        EXPECT_EQ(plan.fetches, expected) << item.name;
        EXPECT_EQ(plan.copyBytes, copied) << item.name;
        EXPECT_EQ(plan.fetchBytes, fetched) << item.name;
    }
}

TEST(RebuildPlan, ContentOfTheSameHashButAnotherLengthIsFetched)
{
    BlockMap base = Lettered("ab");
    const BlockMap wanted = Lettered("ab");
    // The hash stays the same, so only the length can tell the chunks apart. The file size grows
    // along with it to keep the map consistent.
    base.chunks[1].length += 1;
    base.fileSize += 1;
    const RebuildPlan plan = RebuildPlan::make(base, wanted);
    EXPECT_EQ(plan.sources, (std::vector<std::optional<std::uint64_t>>{0, std::nullopt}));
    EXPECT_EQ(plan.fetches, (std::vector<FetchRange>{{OffsetOf(wanted, 1), wanted.chunks[1].length, 1, 1}}));
}

TEST(RebuildPlan, TheBaseAndTheFetchedRangesMakeTheWantedFile)
{
    const std::string base = RandomBytes(2 << 20, 21);
    std::string wanted = base;
    // The insertion moves all later content by 31 bytes, the replacement keeps the length, and the
    // last edit only appends.
    wanted.insert(1000, "a few bytes more near the start");
    wanted.replace(900000, 5000, RandomBytes(5000, 22));
    wanted += RandomBytes(30000, 23);

    const BlockMap wantedMap = UpdateManager::MapOfBytes(wanted);
    const RebuildPlan plan = RebuildPlan::make(UpdateManager::MapOfBytes(base), wantedMap);

    // The zeros stand out in the comparison wherever a chunk of random bytes is neither copied nor
    // fetched.
    std::string rebuilt(wanted.size(), '\0');
    for (std::size_t i = 0; i < wantedMap.chunks.size(); ++i)
        if (plan.sources[i])
            rebuilt.replace(wantedMap.chunks[i].offset, wantedMap.chunks[i].length,
                            base.substr(*plan.sources[i], wantedMap.chunks[i].length));
    for (const FetchRange& range : plan.fetches)
        rebuilt.replace(range.offset, range.length, wanted.substr(range.offset, range.length));
    // Comparing first keeps two megabytes of binary data out of a failure message.
    EXPECT_TRUE(rebuilt == wanted);
    EXPECT_EQ(plan.copyBytes + plan.fetchBytes, wanted.size());
    EXPECT_LT(plan.fetchBytes, 8 * BlockMap::MaxChunk) << "only the chunks around the three edits";
    EXPECT_LE(plan.fetches.size(), 3u);
}

TEST(RebuildPlan, RangesAreGroupedInOrderAtMostSoManyAGroup)
{
    std::vector<FetchRange> ranges;
    for (std::size_t i = 0; i < 5; ++i)
        ranges.push_back({i * 100000, 9000, i * 3, 1});
    // Five ranges at two a group make 2, 2 and 1. A limit of 0 acts like 1, so each range still
    // gets a group.
    const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cases = {
        {2, {2, 2, 1}}, {5, {5}}, {10, {5}}, {1, {1, 1, 1, 1, 1}}, {0, {1, 1, 1, 1, 1}}};
    for (const auto& [maxRanges, sizes] : cases)
    {
        const auto groups = GroupRanges(ranges, maxRanges);
        std::vector<std::size_t> groupSizes;
        std::vector<FetchRange> joined;
        for (const auto& group : groups)
        {
            groupSizes.push_back(group.size());
            joined.insert(joined.end(), group.begin(), group.end());
        }
        EXPECT_EQ(groupSizes, sizes) << maxRanges;
        EXPECT_EQ(joined, ranges) << maxRanges;
    }
    // No ranges give no groups, not one empty group.
    EXPECT_TRUE(GroupRanges({}, 3).empty());
}

} // namespace
} // namespace Corvane::Testing
