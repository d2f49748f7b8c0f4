/*
 * Collects stream output in one block and puts it into the file with pwrite, at an offset this
 * object tracks itself. The next byte belongs at `position` plus the number of bytes held, so
 * seeking and truncating write the held bytes first. The first failure stays in `error` and blocks
 * later writes until the next open clears it. The destructor closes too but cannot report a
 * failure, so a caller who needs the result must call close.
 */
#include "updatemanager/src/net/DescriptorFileBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Corvane::UpdateManager {

DescriptorFileBuffer::~DescriptorFileBuffer()
{
    close();
}

void DescriptorFileBuffer::noteError()
{
    if (!error.empty())
        return;
    // Read before anything else can change errno.
    full = errno == ENOSPC || errno == EDQUOT;
    error = errno != 0 ? std::strerror(errno) : "unknown write error";
}

bool DescriptorFileBuffer::open(const std::string& path)
{
    close();
    error.clear();
    full = false;
    descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    if (!buffer)
        buffer = std::make_unique<char[]>(BufferSize);
    position = 0;
    setp(buffer.get(), buffer.get() + BufferSize);
    return true;
}

bool DescriptorFileBuffer::close()
{
    if (descriptor < 0)
        return error.empty();
    // Its result need not be tested here: a failure is noted in `error`, which decides the return
    // value.
    writeHeld();
    errno = 0;
    // An interrupted close is not repeated, since the descriptor may already be released and its
    // number reused.
    if (::close(descriptor) != 0 && errno != EINTR)
        noteError();
    descriptor = -1;
    setp(nullptr, nullptr);
    return error.empty();
}

bool DescriptorFileBuffer::writeAt(const char* bytes, std::size_t size)
{
    if (!error.empty())
        return false;
    while (size > 0)
    {
        errno = 0;
        const ssize_t n = ::pwrite(descriptor, bytes, size, position);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, or the loop might never end; errno was set to
        // 0 before the call, so noteError then gives its generic text.
        if (n <= 0)
        {
            noteError();
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        position += n;
    }
    return true;
}

bool DescriptorFileBuffer::writeHeld()
{
    const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
    const bool written = held == 0 ? error.empty() : writeAt(pbase(), held);
    // The buffer is emptied even after a failure: the held bytes are then lost, and `error` tells
    // of it.
    setp(buffer.get(), buffer.get() + BufferSize);
    return written;
}

bool DescriptorFileBuffer::truncateHere()
{
    if (descriptor < 0 || !writeHeld())
        return false;
    errno = 0;
    if (::ftruncate(descriptor, position) != 0)
    {
        noteError();
        return false;
    }
    return true;
}

std::streamsize DescriptorFileBuffer::xsputn(const char* bytes, std::streamsize count)
{
    if (descriptor < 0 || count <= 0 || !error.empty())
        return 0;
    const std::size_t size = static_cast<std::size_t>(count);
    // With 8192-byte chunks, 32 fill the 262144-byte buffer exactly; the 33rd finds no room and
    // causes the write.
    if (size <= static_cast<std::size_t>(epptr() - pptr()))
    {
        std::memcpy(pptr(), bytes, size);
        pbump(static_cast<int>(size));
        return count;
    }
    if (!writeHeld())
        return 0;
    // Such a block would fill the buffer at once, so it goes to the file directly, after the held
    // bytes to keep the order.
    if (size >= BufferSize)
        return writeAt(bytes, size) ? count : 0;
    std::memcpy(pptr(), bytes, size);
    pbump(static_cast<int>(size));
    return count;
}

DescriptorFileBuffer::int_type DescriptorFileBuffer::overflow(int_type byte)
{
    if (descriptor < 0 || !writeHeld())
        return traits_type::eof();
    if (traits_type::eq_int_type(byte, traits_type::eof()))
        return traits_type::not_eof(byte);
    *pptr() = traits_type::to_char_type(byte);
    pbump(1);
    return byte;
}

DescriptorFileBuffer::pos_type DescriptorFileBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                             std::ios_base::openmode)
{
    if (descriptor < 0)
        return pos_type(off_type(-1));
    const off_t held = static_cast<off_t>(pptr() - pbase());
    // Asking for the position must not flush, or each tellp would cost a small write.
    if (offset == 0 && direction == std::ios_base::cur)
        return pos_type(static_cast<off_type>(position + held));
    if (!writeHeld())
        return pos_type(off_type(-1));
    off_t from = 0;
    struct stat info{};
    if (direction == std::ios_base::cur)
        from = position;
    else if (direction == std::ios_base::end)
    {
        if (::fstat(descriptor, &info) != 0)
            return pos_type(off_type(-1));
        from = info.st_size;
    }
    if (from + static_cast<off_t>(offset) < 0)
        return pos_type(off_type(-1));
    position = from + static_cast<off_t>(offset);
    return pos_type(static_cast<off_type>(position));
}

DescriptorFileBuffer::pos_type DescriptorFileBuffer::seekpos(pos_type target, std::ios_base::openmode which)
{
    return seekoff(off_type(target), std::ios_base::beg, which);
}

int DescriptorFileBuffer::sync()
{
    return descriptor >= 0 && writeHeld() ? 0 : -1;
}

} // namespace Corvane::UpdateManager
