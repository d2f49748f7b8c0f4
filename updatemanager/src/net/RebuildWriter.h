#pragma once

#include "updatemanager/src/blockmap/BlockMap.h"
#include "updatemanager/src/blockmap/RebuildPlan.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// Writes a file chunk after chunk, in order, from a base file and from fetched bytes, as a rebuild plan says.
// No byte reaches the output before its whole chunk matched the SHA-256 that the wanted map lists: the
// output always holds a prefix of the wanted file, whatever stops the writing.
class RebuildWriter
{
public:
    enum class Result
    {
        Ok,
        BaseChanged, // a chunk read from the base no longer has its hash (or cannot be read)
        Damaged,     // fetched bytes of a chunk do not have its hash
        Gap,         // bytes arrived past a chunk that must be fetched and has not been
        WriteFailed
    };

    // Writes into `out` (positioned at the start of chunk `fromChunk`), reading the base from `baseFd`.
    RebuildWriter(const BlockMap& wanted, const RebuildPlan& plan, int baseFd, std::ostream& out,
                  std::size_t fromChunk);

    // Copies the base's chunks from the current one on, up to the first that must be fetched or that
    // starts at or after `until`.
    Result copyUntil(std::uint64_t until);
    // Takes `count` fetched bytes of the wanted file that start at `offset`: what lies before the current
    // position is passed over, base chunks before `offset` are copied first.
    Result take(std::uint64_t offset, const char* bytes, std::size_t count);
    // Forgets the bytes of a chunk begun by `take` (its answer ended inside it).
    void dropPartial() { partial.clear(); }

    // The bytes written (always whole chunks), the index of the next chunk, whether the file is whole.
    std::uint64_t position() const { return next < wanted.chunks.size() ? wanted.chunks[next].offset : wanted.fileSize; }
    std::size_t nextChunk() const { return next; }
    bool done() const { return next >= wanted.chunks.size(); }
    std::uint64_t copiedBytes() const { return copied; }
    // Which chunk the last Result other than Ok was about.
    std::size_t failedChunk() const { return failed; }

private:
    Result writeChunk(const char* bytes, std::size_t count);
    Result copyChunk();

    const BlockMap& wanted;
    const RebuildPlan& plan;
    int baseFd;
    std::ostream& out;
    std::size_t next;
    std::string partial;
    std::vector<char> buffer;
    std::uint64_t copied = 0;
    std::size_t failed = 0;
};

} // namespace Corvane::UpdateManager
