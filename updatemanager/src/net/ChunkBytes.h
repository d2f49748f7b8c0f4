#pragma once

#include "updatemanager/src/blockmap/BlockMap.h"

#include <cstddef>
#include <cstdint>

namespace Corvane::UpdateManager {

// Reads exactly `count` bytes of `fd` at `offset`; false when the file is shorter or cannot be read.
bool ReadChunkBytes(int fd, char* into, std::size_t count, std::uint64_t offset);

// Whether `count` bytes have the SHA-256 that `chunk` lists.
bool HasChunkHash(const BlockChunk& chunk, const char* bytes, std::size_t count);

} // namespace Corvane::UpdateManager
