#pragma once

#include "updatemanager/src/blockmap/BlockMap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Corvane::UpdateManager {

// Cuts a stream of bytes into content-defined chunks: a rolling (gear) hash over the last bytes chooses each
// cut point, so that bytes inserted or removed early in a file move the later cut points with the content
// and leave the later chunks as they were. Every chunk but the last is BlockMap::MinChunk to MaxChunk bytes.
// The same bytes always give the same chunks (the hash's table is fixed: README, "Block maps").
class ContentChunker
{
public:
    // Looks for the end of the current chunk in the next `count` bytes: the number of bytes of `data` that
    // belong to it when it ends inside them (the chunk is then complete and the next one starts after), or
    // nothing when all `count` bytes belong to it and it goes on.
    std::optional<std::size_t> findCut(const std::uint8_t* data, std::size_t count);

    // How many bytes the current (not yet cut) chunk holds.
    std::uint64_t pending() const { return length; }

private:
    std::uint64_t hash = 0;
    std::uint64_t length = 0;
};

// The block map of a whole buffer.
BlockMap MapOfBytes(std::string_view bytes);

// The block map of the file at `path` (read once, from its start to its end). Nothing, with `why`, when it
// cannot be read, or when `stopped` answers true (asked between reads; it may be empty).
std::optional<BlockMap> MapOfFile(const std::string& path, std::string& why,
                                  const std::function<bool()>& stopped = {});

} // namespace Corvane::UpdateManager
