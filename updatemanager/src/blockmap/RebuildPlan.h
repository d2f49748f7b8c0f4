#pragma once

#include "updatemanager/src/blockmap/BlockMap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Corvane::UpdateManager {

// A run of adjacent chunks of the wanted file that must be fetched, as one byte range.
struct FetchRange
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::size_t firstChunk = 0; // index in the wanted map
    std::size_t chunkCount = 0;

    std::uint64_t end() const { return offset + length; }
    bool operator==(const FetchRange& other) const
    {
        return offset == other.offset && length == other.length && firstChunk == other.firstChunk &&
               chunkCount == other.chunkCount;
    }
};

// How to make the wanted file from a base file whose map is known: each chunk of the wanted map is either
// copied from the base (a chunk of the base with the same SHA-256 and length) or fetched.
struct RebuildPlan
{
    // One entry per chunk of the wanted map: the offset in the base of a chunk with the same bytes, or
    // nothing when the chunk must be fetched.
    std::vector<std::optional<std::uint64_t>> sources;
    // The chunks to fetch, adjacent ones merged into one range, in file order.
    std::vector<FetchRange> fetches;
    std::uint64_t copyBytes = 0;
    std::uint64_t fetchBytes = 0;

    // The plan for the chunks of `wanted` from index `fromChunk` on. Those before are made already: their
    // entries in `sources` are empty, and they are in no range and count in neither total.
    static RebuildPlan make(const BlockMap& base, const BlockMap& wanted, std::size_t fromChunk = 0);
};

// The ranges in groups of at most `maxRanges` ranges each, in order: what one request asks for.
std::vector<std::vector<FetchRange>> GroupRanges(const std::vector<FetchRange>& ranges, std::size_t maxRanges);

} // namespace Corvane::UpdateManager
