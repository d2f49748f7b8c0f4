/*
 * Reads a chunk at an absolute offset, leaving the descriptor's own file position unmoved, and
 * compares bytes with the SHA-256 a chunk lists.
 */
#include "updatemanager/src/net/ChunkBytes.h"

#include "updatemanager/src/model/EvpDigest.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Corvane::UpdateManager {

bool ReadChunkBytes(int fd, char* into, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count)
    {
        const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file: without this test a short file would loop forever.
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool HasChunkHash(const BlockChunk& chunk, const char* bytes, std::size_t count)
{
    Sha256Digest digest;
    digest.update(bytes, count);
    const std::string hash = digest.bytes();
    // Comparing the lengths first keeps memcmp within both hashes.
    return hash.size() == chunk.hash.size() && std::memcmp(hash.data(), chunk.hash.data(), hash.size()) == 0;
}

} // namespace Corvane::UpdateManager
