#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane::UpdateManager {

// One piece of a file as its block map lists it: where it starts, how long it is, and the SHA-256 of its bytes.
struct BlockChunk
{
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::array<std::uint8_t, 32> hash{};

    bool operator==(const BlockChunk& other) const
    {
        return offset == other.offset && length == other.length && hash == other.hash;
    }
};

// The block map of one file: the file cut into content-defined chunks (ContentChunker), each with its SHA-256.
// It travels as the zlib-compressed form that `encode` writes (README, "Block maps"); `decode` accepts only a
// map that lists contiguous chunks, from offset 0 to the file's size, each within the chunker's bounds.
struct BlockMap
{
    // The chunker's bounds: every chunk but the last is MinChunk to MaxChunk bytes long; the last is 1 to
    // MaxChunk bytes. The cut points aim at an average of about AverageChunk bytes.
    static constexpr std::uint32_t MinChunk = 8 * 1024;
    static constexpr std::uint32_t AverageChunk = 16 * 1024;
    static constexpr std::uint32_t MaxChunk = 64 * 1024;
    // The largest encoded map that `decode` reads (about 46 GiB of file at the smallest chunks).
    static constexpr std::size_t MaxEncodedSize = 256u * 1024 * 1024;

    std::uint64_t fileSize = 0;
    std::vector<BlockChunk> chunks;

    // The map's file form: zlib-compressed, as the README describes.
    std::string encode() const;

    // Reads a map's file form. Nothing on refusal, with `why` saying what is wrong in a few words
    // (malformed, another version, chunks that overlap, leave gaps, break the bounds or do not add up to the
    // size, more chunks than the size allows, a stream that inflates past what its header announces...).
    static std::optional<BlockMap> decode(std::string_view encoded, std::string& why);

    // The index of the chunk that holds the byte at `offset`; chunks.size() at or past the end.
    std::size_t chunkAt(std::uint64_t offset) const;

    bool operator==(const BlockMap& other) const { return fileSize == other.fileSize && chunks == other.chunks; }
};

} // namespace Corvane::UpdateManager
