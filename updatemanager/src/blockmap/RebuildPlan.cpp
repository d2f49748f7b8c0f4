#include "updatemanager/src/blockmap/RebuildPlan.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace Corvane::UpdateManager {
namespace {

// A chunk's content as the plan matches it: its SHA-256 and its length.
struct ContentKey
{
    std::array<std::uint8_t, 32> hash{};
    std::uint32_t length = 0;

    bool operator==(const ContentKey& other) const { return length == other.length && hash == other.hash; }
};

struct ContentKeyHash
{
    std::size_t operator()(const ContentKey& key) const
    {
        // The SHA-256 is spread evenly already: its first bytes serve.
        std::uint64_t value = 0;
        std::memcpy(&value, key.hash.data(), sizeof value);
        return static_cast<std::size_t>(value ^ key.length);
    }
};

// Where in the base each content starts, the first chunk of it when the base holds it more than once.
std::unordered_map<ContentKey, std::uint64_t, ContentKeyHash> indexOf(const BlockMap& base)
{
    std::unordered_map<ContentKey, std::uint64_t, ContentKeyHash> index;
    index.reserve(base.chunks.size());
    for (const BlockChunk& chunk : base.chunks)
        index.emplace(ContentKey{chunk.hash, chunk.length}, chunk.offset);
    return index;
}

// Adds chunk `index` to the fetches, joining it to the last range when it follows that range directly.
void addFetch(std::vector<FetchRange>& fetches, const BlockChunk& chunk, std::size_t index)
{
    if (!fetches.empty())
    {
        FetchRange& last = fetches.back();
        if (last.firstChunk + last.chunkCount == index && last.end() == chunk.offset)
        {
            last.length += chunk.length;
            ++last.chunkCount;
            return;
        }
    }
    fetches.push_back(FetchRange{chunk.offset, chunk.length, index, 1});
}

} // namespace

RebuildPlan RebuildPlan::make(const BlockMap& base, const BlockMap& wanted, std::size_t fromChunk)
{
    const auto index = indexOf(base);
    RebuildPlan plan;
    plan.sources.resize(wanted.chunks.size());
    for (std::size_t i = fromChunk; i < wanted.chunks.size(); ++i)
    {
        const BlockChunk& chunk = wanted.chunks[i];
        const auto found = index.find(ContentKey{chunk.hash, chunk.length});
        if (found != index.end())
        {
            plan.sources[i] = found->second;
            plan.copyBytes += chunk.length;
        }
        else
        {
            addFetch(plan.fetches, chunk, i);
            plan.fetchBytes += chunk.length;
        }
    }
    return plan;
}

std::vector<std::vector<FetchRange>> GroupRanges(const std::vector<FetchRange>& ranges, std::size_t maxRanges)
{
    const std::size_t perGroup = std::max<std::size_t>(maxRanges, 1);
    std::vector<std::vector<FetchRange>> groups;
    for (std::size_t start = 0; start < ranges.size(); start += perGroup)
    {
        const std::size_t stop = std::min(ranges.size(), start + perGroup);
        groups.emplace_back(ranges.begin() + static_cast<std::ptrdiff_t>(start),
                            ranges.begin() + static_cast<std::ptrdiff_t>(stop));
    }
    return groups;
}

} // namespace Corvane::UpdateManager
