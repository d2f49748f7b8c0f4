// The reader of block maps, which arrive from the download server. Each input is read twice: as an encoded
// map, and compressed first, so that the fuzzer also reaches the layout inside the stream. A map that is
// accepted must hold what the reader promises and read back the same from its own encoding.
#include "updatemanager/src/blockmap/BlockMap.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using Corvane::UpdateManager::BlockChunk;
using Corvane::UpdateManager::BlockMap;

void checkAccepted(const BlockMap& map)
{
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < map.chunks.size(); ++i)
    {
        const BlockChunk& chunk = map.chunks[i];
        const bool last = i + 1 == map.chunks.size();
        if (chunk.offset != end || chunk.length > BlockMap::MaxChunk || chunk.length < (last ? 1 : BlockMap::MinChunk))
            std::abort();
        if (map.chunkAt(chunk.offset) != i || map.chunkAt(chunk.offset + chunk.length - 1) != i)
            std::abort();
        end += chunk.length;
    }
    if (end != map.fileSize || map.chunkAt(end) != map.chunks.size())
        std::abort();
    std::string why;
    const auto again = BlockMap::decode(map.encode(), why);
    if (!again || !(*again == map))
        std::abort();
}

void read(std::string_view encoded)
{
    std::string why;
    const auto map = BlockMap::decode(encoded, why);
    if (!map && why.empty())
        std::abort(); // a refusal always says why
    if (map)
        checkAccepted(*map);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    read(std::string_view(reinterpret_cast<const char*>(data), size));
    uLongf packed = compressBound(static_cast<uLong>(size));
    std::string compressed(packed, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &packed, data, static_cast<uLong>(size), 1) == Z_OK)
    {
        compressed.resize(packed);
        read(compressed);
    }
    return 0;
}
