/*
 * Rebuilds a file in chunk order, taking each chunk either from the base file or from fetched
 * bytes. Both ways check the chunk's hash and then go through writeChunk, the one place where
 * `next` advances, so position() stands at a chunk boundary. `partial` carries an unfinished
 * fetched chunk from one take() to the following one, and copying from the base waits while it
 * holds bytes.
 */
#include "updatemanager/src/net/RebuildWriter.h"

#include "updatemanager/src/net/ChunkBytes.h"

#include <algorithm>

namespace Corvane::UpdateManager {


// The buffer holds one base chunk, so no chunk may be longer than BlockMap::MaxChunk. The map, the
// plan and the stream are kept by reference and must outlive the writer.
RebuildWriter::RebuildWriter(const BlockMap& wanted_, const RebuildPlan& plan_, int baseFd_, std::ostream& out_,
                             std::size_t fromChunk)
    : wanted(wanted_), plan(plan_), baseFd(baseFd_), out(out_), next(fromChunk), buffer(BlockMap::MaxChunk)
{
}

RebuildWriter::Result RebuildWriter::writeChunk(const char* bytes, std::size_t count)
{
    out.write(bytes, static_cast<std::streamsize>(count));
    if (!out)
    {
        failed = next;
        return Result::WriteFailed;
    }
    ++next;
    return Result::Ok;
}

RebuildWriter::Result RebuildWriter::copyChunk()
{
    const BlockChunk& chunk = wanted.chunks[next];
    const std::uint64_t from = *plan.sources[next];
    if (!ReadChunkBytes(baseFd, buffer.data(), chunk.length, from) || !HasChunkHash(chunk, buffer.data(), chunk.length))
    {
        failed = next;
        return Result::BaseChanged;
    }
    copied += chunk.length;
    return writeChunk(buffer.data(), chunk.length);
}

RebuildWriter::Result RebuildWriter::copyUntil(std::uint64_t until)
{
    // Copying while a chunk is begun would advance `next` with bytes of the earlier chunk still in
    // `partial`.
    while (!done() && partial.empty() && wanted.chunks[next].offset < until && plan.sources[next])
        if (const Result result = copyChunk(); result != Result::Ok)
            return result;
    return Result::Ok;
}

RebuildWriter::Result RebuildWriter::take(std::uint64_t offset, const char* bytes, std::size_t count)
{
    const std::uint64_t expected = position() + partial.size();
    if (offset > expected)
    {
        // A jump: what lies between must come from the base, whole chunks of it.
        partial.clear();
        // With chunks of 100 bytes that are all in the base, an offset of 250 copies three chunks
        // and moves the position to 300, past the offset.
        if (const Result result = copyUntil(offset); result != Result::Ok)
            return result;
        // Only a chunk that must be fetched stops the copy short of `offset`: its bytes did not come.
        if (!done() && wanted.chunks[next].offset < offset)
        {
            failed = next;
            return Result::Gap;
        }
    }
    // Bytes before the position (or before the end of the chunk begun) are had already.
    const std::uint64_t have = position() + partial.size();
    if (offset + count <= have)
        return Result::Ok;
    if (offset < have)
    {
        // If 80 bytes came for offset 250 and 300 are had, the first 50 are skipped and 30 remain.
        bytes += have - offset;
        count -= static_cast<std::size_t>(have - offset);
    }
    while (count > 0 && !done())
    {
        const BlockChunk& chunk = wanted.chunks[next];
        const std::size_t want = std::min<std::size_t>(chunk.length - partial.size(), count);
        partial.append(bytes, want);
        bytes += want;
        count -= want;
        if (partial.size() < chunk.length)
            break;
        if (!HasChunkHash(chunk, partial.data(), partial.size()))
        {
            failed = next;
            // `next` stays where it is, so the same chunk can be taken again from its first byte.
            partial.clear();
            return Result::Damaged;
        }
        const Result result = writeChunk(partial.data(), partial.size());
        partial.clear();
        if (result != Result::Ok)
            return result;
    }
    return Result::Ok;
}

} // namespace Corvane::UpdateManager
