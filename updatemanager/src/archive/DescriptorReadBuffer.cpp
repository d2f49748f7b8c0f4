/*
 * Serves stream reads from a descriptor through pread, so the file position is kept here and not
 * in the descriptor. The position of the next byte is bufferStart plus the bytes already taken
 * from the buffer, so whatever refills, empties or moves the buffer must keep bufferStart and the
 * get pointers in step. Small reads go through underflow into storage, large ones bypass it in
 * xsgetn, and seeks change only this bookkeeping and leave the reading to the next call.
 */
#include "updatemanager/src/archive/DescriptorReadBuffer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Corvane::UpdateManager {

// The storage holds at least one byte, because a pread of zero bytes returns 0, which underflow
// would take for the end of the file.
DescriptorReadBuffer::DescriptorReadBuffer(int descriptor_, std::size_t capacity)
    : descriptor(descriptor_), storage(capacity == 0 ? 1 : capacity)
{
    setg(storage.data(), storage.data(), storage.data());
}

std::size_t DescriptorReadBuffer::readAt(char* bytes, std::size_t count, off_t at) const
{
    for (;;)
    {
        const ssize_t n = ::pread(descriptor, bytes, count, at);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

off_t DescriptorReadBuffer::position() const
{
    return bufferStart + static_cast<off_t>(gptr() - eback());
}

DescriptorReadBuffer::int_type DescriptorReadBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Nothing unread is left, so this is the file position just past the buffer; it must be taken
    // before bufferStart and the pointers change.
    const off_t at = position();
    const std::size_t got = readAt(storage.data(), storage.size(), at);
    bufferStart = at;
    setg(storage.data(), storage.data(), storage.data() + got);
    return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

std::streamsize DescriptorReadBuffer::xsgetn(char_type* bytes, std::streamsize count)
{
    std::streamsize done = 0;
    while (done < count)
    {
        const std::streamsize buffered = egptr() - gptr();
        if (buffered > 0)
        {
            const std::streamsize n = std::min(buffered, count - done);
            std::memcpy(bytes + done, gptr(), static_cast<std::size_t>(n));
            gbump(static_cast<int>(n));
            done += n;
            continue;
        }
        const auto wanted = static_cast<std::size_t>(count - done);
        if (wanted >= storage.size())
        {
            // A large read goes straight into the caller's memory.
            const off_t at = position();
            const std::size_t got = readAt(bytes + done, wanted, at);
            if (got == 0)
                break;
            // These bytes never entered the buffer, so it is left empty at the position after
            // them; otherwise the next read would repeat them.
            bufferStart = at + static_cast<off_t>(got);
            setg(storage.data(), storage.data(), storage.data());
            done += static_cast<std::streamsize>(got);
            continue;
        }
        if (traits_type::eq_int_type(underflow(), traits_type::eof()))
            break;
    }
    return done;
}

DescriptorReadBuffer::pos_type DescriptorReadBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                             std::ios_base::openmode which)
{
    if ((which & std::ios_base::in) == 0)
        return pos_type(off_type(-1));
    off_t base = 0;
    if (direction == std::ios_base::cur)
        base = position();
    else if (direction == std::ios_base::end)
    {
        struct stat info{};
        if (::fstat(descriptor, &info) != 0)
            return pos_type(off_type(-1));
        base = info.st_size;
    }
    const off_t target = base + static_cast<off_t>(offset);
    if (target < 0)
        return pos_type(off_type(-1));
    // The end of the buffer counts as inside: with bufferStart at 100 and 50 bytes buffered, a
    // seek to 150 leaves nothing unread and the next underflow reads at 150.
    if (target >= bufferStart && target <= bufferStart + static_cast<off_t>(egptr() - eback()))
    {
        setg(eback(), eback() + (target - bufferStart), egptr()); // still within the buffered bytes
    }
    else
    {
        bufferStart = target;
        setg(storage.data(), storage.data(), storage.data());
    }
    return pos_type(static_cast<off_type>(target));
}

DescriptorReadBuffer::pos_type DescriptorReadBuffer::seekpos(pos_type position_, std::ios_base::openmode which)
{
    return seekoff(off_type(position_), std::ios_base::beg, which);
}

} // namespace Corvane::UpdateManager
