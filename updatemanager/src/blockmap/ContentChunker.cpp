#include "updatemanager/src/blockmap/ContentChunker.h"

#include "updatemanager/src/model/EvpDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

// The gear table: 256 values drawn one after another from splitmix64, seeded with the ASCII bytes
// "BLKMAP01" read as a big-endian number. Changing anything here changes every map (README, "Block maps").
constexpr std::uint64_t GearSeed = 0x424C4B4D41503031;

constexpr std::array<std::uint64_t, 256> makeGear()
{
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = GearSeed;
    for (auto& value : table)
    {
        state += 0x9E3779B97F4A7C15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        value = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> Gear = makeGear();
static_assert(Gear[0] == 0xd152b83dc2149c10 && Gear[255] == 0xa124375c8b40c172, "the gear table moved");

// Before a chunk reaches AverageChunk bytes a cut needs these 15 bits of the hash clear (bits 21, 24 ... 63);
// from there on only 13 of them (bits 27 ... 63), so that chunk lengths gather around the average. The
// high bits are used because bit k of the hash depends on the last k + 1 bytes.
constexpr std::uint64_t MaskHard = 0x9249249249200000;
constexpr std::uint64_t MaskEasy = 0x9249249248000000;

// Each byte shifts the hash left by one, so a byte's bits leave it 64 bytes later: the hash at any
// byte depends on the 64 bytes that end there, and the bytes of a chunk before these need no hashing.
constexpr std::uint64_t HashWindow = 64;
constexpr std::uint64_t HashFrom = BlockMap::MinChunk - HashWindow;

// Feeds bytes from `at` on, until the chunk holds `upTo` bytes or `count` is reached; true when a byte left
// the hash zero under `mask`, which is a cut after that byte (`at` and `length` then count it in).
inline bool scan(const std::uint8_t* data, std::size_t count, std::size_t& at, std::uint64_t& hash,
                 std::uint64_t& length, std::uint64_t upTo, std::uint64_t mask)
{
    const std::size_t stop = at + static_cast<std::size_t>(std::min<std::uint64_t>(count - at, upTo - length));
    std::uint64_t h = hash;
    std::size_t i = at;
    bool cut = false;
    while (i < stop)
    {
        h = (h << 1) + Gear[data[i++]];
        if ((h & mask) == 0)
        {
            cut = true;
            break;
        }
    }
    length += i - at;
    at = i;
    hash = h;
    return cut;
}

// Files are read in pieces of this size: few system calls, and the piece stays in the CPU's caches while it
// is hashed twice (the chunker, then SHA-256).
constexpr std::size_t ReadSize = 1 << 20;

// Builds a map from bytes fed in pieces of any size: the chunker cuts, and each chunk's SHA-256 grows with
// the pieces of it that pass.
class MapBuilder
{
public:
    void feed(const std::uint8_t* data, std::size_t count)
    {
        while (count > 0)
        {
            const std::optional<std::size_t> cut = chunker.findCut(data, count);
            const std::size_t taken = cut ? *cut : count;
            digest.update(reinterpret_cast<const char*>(data), taken);
            data += taken;
            count -= taken;
            fed += taken;
            if (cut)
                endChunk();
        }
    }

    BlockMap finish()
    {
        if (chunker.pending() > 0)
            endChunk();
        map.fileSize = fed;
        return std::move(map);
    }

private:
    void endChunk()
    {
        BlockChunk chunk;
        chunk.length = static_cast<std::uint32_t>(digest.count());
        chunk.offset = fed - chunk.length;
        const std::string sha = digest.bytes();
        std::memcpy(chunk.hash.data(), sha.data(), std::min(sha.size(), chunk.hash.size()));
        map.chunks.push_back(chunk);
        digest.restart();
    }

    ContentChunker chunker;
    Sha256Digest digest;
    BlockMap map;
    std::uint64_t fed = 0;
};

class Descriptor
{
public:
    explicit Descriptor(int opened) : value(opened) {}
    ~Descriptor()
    {
        if (value >= 0)
            ::close(value);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return value; }

private:
    int value;
};

} // namespace

std::optional<std::size_t> ContentChunker::findCut(const std::uint8_t* data, std::size_t count)
{
    std::size_t at = 0;
    if (length < HashFrom)
    {
        const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(count, HashFrom - length));
        at += skipped;
        length += skipped;
    }
    // No cut falls before MinChunk bytes: the hash is only fed up to there.
    for (; at < count && length < BlockMap::MinChunk - 1; ++at, ++length)
        hash = (hash << 1) + Gear[data[at]];
    // A byte that makes the chunk L bytes long may end it: under the hard mask while L is below
    // AverageChunk, under the easy one while it is below MaxChunk, and always at MaxChunk.
    bool cut = false;
    if (at < count && length < BlockMap::AverageChunk - 1)
        cut = scan(data, count, at, hash, length, BlockMap::AverageChunk - 1, MaskHard);
    if (!cut && at < count && length < BlockMap::MaxChunk - 1)
        cut = scan(data, count, at, hash, length, BlockMap::MaxChunk - 1, MaskEasy);
    if (!cut && at < count && length == BlockMap::MaxChunk - 1)
    {
        ++at;
        cut = true;
    }
    if (!cut)
        return std::nullopt;
    hash = 0;
    length = 0;
    return at;
}

BlockMap MapOfBytes(std::string_view bytes)
{
    MapBuilder builder;
    builder.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return builder.finish();
}

std::optional<BlockMap> MapOfFile(const std::string& path, std::string& why, const std::function<bool()>& stopped)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
    {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(ReadSize);
    MapBuilder builder;
    for (;;)
    {
        if (stopped && stopped())
        {
            why = "stopped while reading " + path;
            return std::nullopt;
        }
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            why = "cannot read " + path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0)
            return builder.finish();
        builder.feed(buffer.data(), static_cast<std::size_t>(got));
    }
}

} // namespace Corvane::UpdateManager
