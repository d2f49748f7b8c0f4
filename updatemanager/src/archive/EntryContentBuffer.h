#pragma once

#include "updatemanager/src/archive/ArchiveEntry.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <streambuf>
#include <vector>

namespace Corvane::UpdateManager {

// The unpacked bytes of one file entry of a checked archive, read from the archive's open descriptor at
// positions of its own (pread: any number of these read one descriptor at once, from several threads) and
// inflated by zlib in large pieces, their CRC-32 computed on the way. Reads exactly the entry's stored bytes
// as `entry` counts them (from the archive's directory, or from the local header while the archive grows). Damaged data, stored bytes cut short and an unknown compression
// method raise an error from underflow (a reading stream turns it into its bad state).
//
// The archive may still be growing (a download being written): given `waitForBytes`, each read first waits
// through it until the file holds the bytes it reads, so that inflating starts with the entry's first bytes
// rather than once all of them are there.
class EntryContentBuffer : public std::streambuf
{
public:
    static constexpr std::size_t Capacity = 64 * 1024;

    // Called before each read with the file position up to which the bytes must be there; returns once they
    // are, true, or false to give up reading (underflow then raises an error).
    using WaitForBytes = std::function<bool(std::uint64_t end)>;

    EntryContentBuffer(int descriptor, const ArchiveEntry& entry, WaitForBytes waitForBytes = {});
    ~EntryContentBuffer() override;
    EntryContentBuffer(const EntryContentBuffer&) = delete;
    EntryContentBuffer& operator=(const EntryContentBuffer&) = delete;

    // Once everything has been read: whether the bytes were complete and match the entry's CRC-32.
    bool crcValid() const;

protected:
    int_type underflow() override;

private:
    // Reads up to `count` of the entry's stored bytes not read yet; throws when they are cut short.
    std::size_t readStored(char* bytes, std::size_t count);

    int descriptor;
    WaitForBytes waitForBytes;
    std::uint64_t next;       // the file position of the next stored byte
    std::uint64_t storedLeft; // stored bytes not read yet
    int method;
    std::uint32_t expectedCrc;
    std::uint32_t crc;
    bool ended = false;
    bool inflating = false;
    z_stream stream{};
    std::vector<char> input;
    std::vector<char> output;
};

} // namespace Corvane::UpdateManager
