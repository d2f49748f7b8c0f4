#include "updatemanager/src/blockmap/BlockMap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Corvane::UpdateManager {
namespace {

// The layout inside the zlib stream (README, "Block maps"): a header, then one entry per chunk.
constexpr char Magic[8] = {'C', 'V', 'B', 'L', 'K', 'M', 'A', 'P'};
constexpr std::uint32_t FormatVersion = 1;
constexpr std::size_t HeaderSize = 8 + 4 * 4 + 8 + 8;
constexpr std::size_t EntrySize = 8 + 4 + 32;
// The most chunks a map may list: its inflated layout is then no larger than the largest encoded map.
constexpr std::uint64_t MaxChunkCount = (BlockMap::MaxEncodedSize - HeaderSize) / EntrySize;
// Entries are inflated this many at a time.
constexpr std::size_t EntriesPerRead = 1024;

void putLittle(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t getLittle(const std::uint8_t* in, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

// Inflates one zlib stream held whole in memory, exactly as many bytes as asked for at a time.
class Inflater
{
public:
    explicit Inflater(std::string_view encoded)
    {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
        stream.avail_in = static_cast<uInt>(encoded.size());
        if (inflateInit(&stream) != Z_OK)
            throw std::runtime_error("cannot start zlib");
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Fills `out` with the next `count` bytes; false, with `why`, when the stream is damaged or ends first.
    bool read(std::uint8_t* out, std::size_t count, std::string& why)
    {
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(count);
        while (stream.avail_out > 0)
        {
            if (ended)
            {
                why = "its stream ends after " + std::to_string(stream.total_out) + " bytes, " +
                      (announced == 0 ? "inside its header"
                                      : "before the " + std::to_string(announced) + " that its header announces");
                return false;
            }
            if (!step(why))
                return false;
        }
        return true;
    }

    // How many bytes the stream should inflate to, for the reasons given.
    void announce(std::uint64_t size) { announced = size; }

    // True when the stream ends right after what was read, with nothing after its end.
    bool finish(std::string& why)
    {
        std::uint8_t extra = 0;
        stream.next_out = &extra;
        stream.avail_out = 1;
        while (!ended && stream.avail_out > 0)
            if (!step(why))
                return false;
        if (stream.avail_out == 0)
        {
            why = "its stream inflates past the " + std::to_string(announced) + " bytes that its header announces";
            return false;
        }
        if (stream.avail_in > 0)
        {
            why = "its stream is followed by " + std::to_string(stream.avail_in) + " more bytes";
            return false;
        }
        return true;
    }

private:
    bool step(std::string& why)
    {
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            ended = true;
        else if (result == Z_BUF_ERROR || (result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0))
        {
            why = "its stream is cut short";
            return false;
        }
        else if (result != Z_OK)
        {
            why = "its stream is damaged (" + std::string(stream.msg ? stream.msg : "zlib error") + ")";
            return false;
        }
        return true;
    }

    z_stream stream{};
    bool ended = false;
    std::uint64_t announced = 0; // not known before the header is read
};

struct Header
{
    std::uint64_t fileSize = 0;
    std::uint64_t count = 0;
};

std::optional<Header> readHeader(Inflater& inflater, std::string& why)
{
    std::uint8_t raw[HeaderSize];
    if (!inflater.read(raw, sizeof raw, why))
        return std::nullopt;
    if (std::memcmp(raw, Magic, sizeof Magic) != 0)
    {
        why = "it is not a block map (no CVBLKMAP)";
        return std::nullopt;
    }
    const std::uint64_t version = getLittle(raw + 8, 4);
    if (version != FormatVersion)
    {
        why = "it has format version " + std::to_string(version) + ", not " + std::to_string(FormatVersion);
        return std::nullopt;
    }
    if (getLittle(raw + 12, 4) != BlockMap::MinChunk || getLittle(raw + 16, 4) != BlockMap::AverageChunk ||
        getLittle(raw + 20, 4) != BlockMap::MaxChunk)
    {
        why = "it was chunked with other bounds (" + std::to_string(getLittle(raw + 12, 4)) + ", " +
              std::to_string(getLittle(raw + 16, 4)) + ", " + std::to_string(getLittle(raw + 20, 4)) + ")";
        return std::nullopt;
    }
    return Header{getLittle(raw + 24, 8), getLittle(raw + 32, 8)};
}

// Refuses a count that no map of the file's size can have, before anything is allocated for it.
bool plausibleCount(const Header& header, std::string& why)
{
    const std::uint64_t most = header.fileSize == 0 ? 0 : header.fileSize / BlockMap::MinChunk + 1;
    if (header.count > most)
    {
        why = "it lists " + std::to_string(header.count) + " chunks, more than a file of " +
              std::to_string(header.fileSize) + " bytes can have";
        return false;
    }
    if (header.count > MaxChunkCount)
    {
        why = "it lists " + std::to_string(header.count) + " chunks, more than the " +
              std::to_string(MaxChunkCount) + " a map may list";
        return false;
    }
    return true;
}

// Checks chunk `index` of `count` against the end of the one before it.
bool fits(const BlockChunk& chunk, std::size_t index, std::uint64_t count, std::uint64_t previousOffset,
          std::uint64_t previousEnd, std::string& why)
{
    const std::string name = "chunk " + std::to_string(index);
    const std::string before = index > 0 ? "chunk " + std::to_string(index - 1) : std::string();
    if (index == 0 && chunk.offset != 0)
        why = name + " starts at " + std::to_string(chunk.offset) + ", not at 0";
    else if (index > 0 && chunk.offset < previousOffset)
        why = name + " comes before " + before + " (out of order)";
    else if (chunk.offset < previousEnd)
        why = name + " overlaps " + before;
    else if (chunk.offset > previousEnd)
        why = name + " leaves a gap of " + std::to_string(chunk.offset - previousEnd) + " bytes after " + before;
    else if (chunk.length > BlockMap::MaxChunk)
        why = name + " is " + std::to_string(chunk.length) + " bytes long, more than " +
              std::to_string(BlockMap::MaxChunk);
    else if (chunk.length == 0 || (index + 1 < count && chunk.length < BlockMap::MinChunk))
        why = name + " is " + std::to_string(chunk.length) + " bytes long, less than " +
              std::to_string(index + 1 < count ? BlockMap::MinChunk : 1);
    else
        return true;
    return false;
}

bool readChunks(Inflater& inflater, const Header& header, BlockMap& map, std::string& why)
{
    std::uint8_t raw[EntrySize * EntriesPerRead];
    std::uint64_t previousOffset = 0;
    std::uint64_t end = 0;
    // Memory grows with the entries that arrive, not with the count the header claims.
    map.chunks.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(header.count, EntriesPerRead)));
    for (std::uint64_t done = 0; done < header.count;)
    {
        const auto batch = static_cast<std::size_t>(std::min<std::uint64_t>(header.count - done, EntriesPerRead));
        if (!inflater.read(raw, batch * EntrySize, why))
            return false;
        for (std::size_t i = 0; i < batch; ++i, ++done)
        {
            const std::uint8_t* entry = raw + i * EntrySize;
            BlockChunk chunk;
            chunk.offset = getLittle(entry, 8);
            chunk.length = static_cast<std::uint32_t>(getLittle(entry + 8, 4));
            std::memcpy(chunk.hash.data(), entry + 12, chunk.hash.size());
            if (!fits(chunk, static_cast<std::size_t>(done), header.count, previousOffset, end, why))
                return false;
            previousOffset = chunk.offset;
            end = chunk.offset + chunk.length;
            map.chunks.push_back(chunk);
        }
    }
    if (end != header.fileSize)
    {
        why = "its chunks add up to " + std::to_string(end) + " bytes where the file has " +
              std::to_string(header.fileSize);
        return false;
    }
    return true;
}

} // namespace

std::string BlockMap::encode() const
{
    std::string raw;
    raw.reserve(HeaderSize + chunks.size() * EntrySize);
    raw.append(Magic, sizeof Magic);
    putLittle(raw, FormatVersion, 4);
    putLittle(raw, MinChunk, 4);
    putLittle(raw, AverageChunk, 4);
    putLittle(raw, MaxChunk, 4);
    putLittle(raw, fileSize, 8);
    putLittle(raw, chunks.size(), 8);
    for (const BlockChunk& chunk : chunks)
    {
        putLittle(raw, chunk.offset, 8);
        putLittle(raw, chunk.length, 4);
        raw.append(reinterpret_cast<const char*>(chunk.hash.data()), chunk.hash.size());
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string encoded(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(encoded.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("cannot compress a block map");
    encoded.resize(size);
    return encoded;
}

std::optional<BlockMap> BlockMap::decode(std::string_view encoded, std::string& why)
{
    if (encoded.empty())
    {
        why = "it is empty";
        return std::nullopt;
    }
    if (encoded.size() > MaxEncodedSize)
    {
        why = "it is " + std::to_string(encoded.size()) + " bytes, more than the " +
              std::to_string(MaxEncodedSize) + " a map may be";
        return std::nullopt;
    }
    Inflater inflater(encoded);
    const std::optional<Header> header = readHeader(inflater, why);
    if (!header || !plausibleCount(*header, why))
        return std::nullopt;
    inflater.announce(HeaderSize + header->count * EntrySize);
    BlockMap map;
    map.fileSize = header->fileSize;
    if (!readChunks(inflater, *header, map, why) || !inflater.finish(why))
        return std::nullopt;
    return map;
}

std::size_t BlockMap::chunkAt(std::uint64_t offset) const
{
    if (offset >= fileSize)
        return chunks.size();
    const auto after = std::upper_bound(chunks.begin(), chunks.end(), offset,
                                        [](std::uint64_t at, const BlockChunk& chunk) { return at < chunk.offset; });
    if (after == chunks.begin())
        return chunks.size();
    return static_cast<std::size_t>(after - chunks.begin() - 1);
}

} // namespace Corvane::UpdateManager
