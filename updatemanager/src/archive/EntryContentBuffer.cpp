/*
 * Feeds a reading stream with the unpacked bytes of one entry, at most one `output` buffer at a
 * time. When the get area runs dry, underflow pulls stored bytes through readStored, copies or
 * inflates them into `output`, adds that piece to the running CRC and hands it out. The file
 * position and the count of stored bytes left are kept in the object, so the descriptor's own
 * offset plays no part. The CRC verdict counts once the stream has been read to its end.
 */
#include "updatemanager/src/archive/EntryContentBuffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace Corvane::UpdateManager {
namespace {

constexpr int stored = 0;
constexpr int deflated = 8;

} // namespace

// A failed inflateInit2 is not reported here: `inflating` stays false and the first underflow
// throws instead.
EntryContentBuffer::EntryContentBuffer(int descriptor_, const ArchiveEntry& entry, WaitForBytes waitForBytes_)
    : descriptor(descriptor_), waitForBytes(std::move(waitForBytes_)), next(entry.dataStart), storedLeft(entry.compressedSize), method(entry.method),
      expectedCrc(entry.crc), crc(static_cast<std::uint32_t>(::crc32(0, nullptr, 0))), output(Capacity)
{
    if (method == deflated)
    {
        input.resize(Capacity);
        // Raw deflate data, as ZIP stores it (no zlib header).
        inflating = ::inflateInit2(&stream, -MAX_WBITS) == Z_OK;
    }
    // An empty get area makes the first read call underflow.
    setg(output.data(), output.data(), output.data());
}

EntryContentBuffer::~EntryContentBuffer()
{
    // The zlib state may be released only if inflateInit2 succeeded.
    if (inflating)
        ::inflateEnd(&stream);
}

bool EntryContentBuffer::crcValid() const
{
    // Without `ended`, a partly read entry could be judged by the CRC of a mere prefix.
    return ended && crc == expectedCrc;
}

std::size_t EntryContentBuffer::readStored(char* bytes, std::size_t count)
{
    // The minimum is taken in 64 bits and cannot exceed `count`, so the cast back loses nothing.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, storedLeft));
    // The callback gets an exclusive end: with `next` 1000 and 500 bytes wanted, it waits until
    // the file holds 1500.
    if (count != 0 && waitForBytes && !waitForBytes(next + count))
        throw std::runtime_error("stopped waiting for an entry's data");
    std::size_t got = 0;
    while (got < count)
    {
        const ssize_t n = ::pread(descriptor, bytes + got, count - got, static_cast<off_t>(next + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("cannot read the archive: ") + std::strerror(errno));
        if (n == 0)
            throw std::runtime_error("the archive ends inside an entry's data");
        got += static_cast<std::size_t>(n);
    }
    // Both counters move only after the full piece has arrived, so a throw above leaves them in
    // agreement.
    next += got;
    storedLeft -= got;
    return got;
}

EntryContentBuffer::int_type EntryContentBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (ended)
        return traits_type::eof();
    std::size_t produced = 0;
    if (method == stored)
    {
        produced = readStored(output.data(), output.size());
        ended = storedLeft == 0;
    }
    else if (method == deflated)
    {
        if (!inflating)
            throw std::runtime_error("cannot start inflating an entry");
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        // One inflate call may consume input and yield nothing, for instance while reading a
        // block's header. The loop runs on until there is output, because returning no bytes would
        // tell the stream that the entry has ended.
        while (stream.avail_out == output.size())
        {
            // Refilling waits until zlib has used up `input`, since it still points into that
            // buffer.
            if (stream.avail_in == 0 && storedLeft > 0)
            {
                stream.avail_in = static_cast<uInt>(readStored(input.data(), input.size()));
                stream.next_in = reinterpret_cast<Bytef*>(input.data());
            }
            // Without input left, zlib may still hold output of what it read (the rest of a match that did not
            // fit the last piece): only when it can give none do the data end too early.
            const int result = ::inflate(&stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
            {
                // This last call may have produced bytes too; they are handed out below, and the
                // next underflow reports the end.
                ended = true;
                break;
            }
            if (result == Z_BUF_ERROR && stream.avail_in == 0 && storedLeft == 0)
                throw std::runtime_error("an entry's deflated data ends too early");
            if (result != Z_OK)
                throw std::runtime_error(std::string("an entry's deflated data is damaged: ")
                                         + (stream.msg != nullptr ? stream.msg : "zlib error " + std::to_string(result)));
        }
        produced = output.size() - stream.avail_out;
    }
    else
    {
        throw std::runtime_error("an entry is compressed by a method other than deflate (" + std::to_string(method)
                                 + ")");
    }
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(output.data()),
                                              static_cast<uInt>(produced)));
    setg(output.data(), output.data(), output.data() + produced);
    return produced == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

} // namespace Corvane::UpdateManager
