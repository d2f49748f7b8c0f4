/*
 * Gathers the two block maps that a differential download compares, and counts how much of a
 * partly written file already matches the new one. Reading the maps starts with the new
 * installer's: fetched over HTTP, checked, decoded, perhaps kept on disk. The base's map follows,
 * taken from a kept copy or computed from the base itself. Both end in shared pointers, so a
 * repeated call skips a map that is already held. The prefix check needs the new map and gives 0
 * while there is none.
 */
#include "updatemanager/src/net/DifferentialSource.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/UniqueDescriptor.h"
#include "platform/WriteAll.h"
#include "updatemanager/src/blockmap/ContentChunker.h"
#include "updatemanager/src/model/EvpDigest.h"
#include "updatemanager/src/net/HttpTransfer.h"
#include "updatemanager/src/net/ChunkBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace Corvane::UpdateManager {

namespace {

constexpr std::string_view category = LogCategory::Download;

// The whole file at `path` when it is a regular file of at most `limit` bytes.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, and asking fstat about the open
    // descriptor ties the type and size to the very file that is read.
    const Platform::UniqueDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info = {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > limit)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    // An empty regular file is no failure here: the read is skipped and an empty string comes
    // back, to be judged by the decoder.
    if (!bytes.empty() && !ReadChunkBytes(fd.get(), bytes.data(), bytes.size(), 0))
        return std::nullopt;
    return bytes;
}

std::string sha256Of(const std::string& bytes)
{
    Sha256Digest digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

} // namespace

bool DifferentialSource::readMaps(HttpTransfer& transfer, std::uint64_t size, const std::function<bool()>& stopped,
                                  std::string& why)
{
    // The two maps are tested separately, so a call that failed on the base's map does not fetch
    // the new one again next time.
    if (!wanted)
    {
        std::string encoded;
        if (!fetchMap(transfer, encoded, why))
            return false;
        std::string malformed;
        std::optional<BlockMap> map = BlockMap::decode(encoded, malformed);
        if (!map)
        {
            why = "its block map cannot be read: " + malformed;
            return false;
        }
        if (map->fileSize != size)
        {
            why = "its block map describes a file of " + std::to_string(map->fileSize) + " bytes, not the " +
                  std::to_string(size) + " of the installer";
            return false;
        }
        // Reached after the size, digest and decoding checks. A failure to keep the map is logged
        // and does not fail the download.
        keepMap(encoded);
        wanted = std::make_shared<const BlockMap>(std::move(*map));
    }
    return base || readBaseMap(stopped, why);
}

bool DifferentialSource::fetchMap(HttpTransfer& transfer, std::string& encoded, std::string& why)
{
    // Refused before a request is sent. The announced size also bounds the body read below.
    if (mapSize > BlockMap::MaxEncodedSize)
    {
        why = "its block map is announced as " + std::to_string(mapSize) + " bytes, more than a map may be";
        return false;
    }
    // A start above 0 would ask for a range and bring a 206, which the test for 200 below refuses.
    transfer.SetStart(0);
    transfer.OpenRequest(mapUrl, HttpTransfer::Headers());
    if (!transfer.IsOk() || transfer.GetResponseCode() != 200)
    {
        transfer.CloseConnection();
        why = "its block map cannot be fetched: " + transfer.GetFailureReason();
        return false;
    }
    std::ostringstream body;
    while (!transfer.BodyEnded())
    {
        transfer.ReadChunk(body);
        // Tested after each piece, so an endless body is cut off at most one piece past the
        // announced size.
        if (static_cast<std::uint64_t>(transfer.GetReceived()) > mapSize)
        {
            transfer.CloseConnection();
            why = "its block map is longer than the " + std::to_string(mapSize) + " bytes announced";
            return false;
        }
    }
    mapBytesFetched += static_cast<std::uint64_t>(transfer.GetReceived());
    encoded = body.str();
    // From here `why` is the result as well: the first failed check fills it, and empty means
    // success.
    why.clear();
    if (transfer.GetStatus() != TransferStatus::BodyComplete)
        why = "its block map did not arrive whole: " + transfer.GetFailureReason();
    else if (encoded.size() != mapSize)
        why = "its block map is " + std::to_string(encoded.size()) + " bytes long, not the " +
              std::to_string(mapSize) + " announced";
    else if (sha256Of(encoded) != mapSha256)
        why = "its block map's SHA-256 is not the one announced";
    return why.empty();
}

void DifferentialSource::keepMap(const std::string& encoded) const
{
    if (keepMapPath.empty())
        return;
    // Written beside the target and then renamed over it, so a reader of `keepMapPath` meets the
    // former map or the complete new one.
    const std::string temporary = keepMapPath + ".part";
    const Platform::UniqueDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0 || !Platform::writeAll(fd.get(), encoded.data(), encoded.size()) ||
        std::rename(temporary.c_str(), keepMapPath.c_str()) != 0)
    {
        logLine(category, LogLevel::Warning, "The block map cannot be kept as ", keepMapPath, ": ",
                std::strerror(errno));
        ::unlink(temporary.c_str());
    }
}

bool DifferentialSource::readBaseMap(const std::function<bool()>& stopped, std::string& why)
{
    struct stat info = {};
    // With lstat a symbolic link is not a regular file, so a linked base counts as gone too.
    if (::lstat(basePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        why = "the base installer is gone";
        return false;
    }
    std::string malformed;
    // A kept map that is missing, too large, malformed or made for another file size is passed
    // over without an error, at the cost of reading the base below.
    if (const auto kept = readSmallFile(baseMapPath, BlockMap::MaxEncodedSize))
        if (auto map = BlockMap::decode(*kept, malformed); map && map->fileSize == static_cast<std::uint64_t>(info.st_size))
        {
            base = std::make_shared<const BlockMap>(std::move(*map));
            return true;
        }
    // No map kept with the base, or not its own: made anew from the base's bytes.
    std::optional<BlockMap> made = MapOfFile(basePath, why, stopped);
    if (!made)
    {
        why = "the base installer cannot be read: " + why;
        return false;
    }
    base = std::make_shared<const BlockMap>(std::move(*made));
    return true;
}

std::size_t DifferentialSource::verifiedPrefix(const std::string& path, EvpDigest& digest) const
{
    const Platform::UniqueDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || !wanted)
        return 0;
    // One buffer serves each chunk, which relies on no listed chunk being longer than MaxChunk.
    std::vector<char> buffer(BlockMap::MaxChunk);
    std::size_t index = 0;
    for (const BlockChunk& chunk : wanted->chunks)
    {
        // The first short or differing chunk ends the count, even if later ones match. With chunks
        // 0 and 1 right and 2 wrong, the result is 2 and the digest holds chunks 0 and 1.
        if (!ReadChunkBytes(fd.get(), buffer.data(), chunk.length, chunk.offset))
            break;
        if (!HasChunkHash(chunk, buffer.data(), chunk.length))
            break;
        digest.update(buffer.data(), chunk.length);
        ++index;
    }
    return index;
}

} // namespace Corvane::UpdateManager
