/*
 * Passes stream output on to a C file and keeps the first write error for the caller. No put area
 * is ever set, so characters arrive through xsputn or overflow and are gathered only in the stdio
 * buffer. An error outlasts close(), and a successful or failed open() starts with a clean record.
 */
#include "updatemanager/src/net/StdioFileBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Corvane::UpdateManager {

StdioFileBuffer::~StdioFileBuffer()
{
    close();
}

void StdioFileBuffer::noteError()
{
    if (!error.empty())
        return;
    // Callers set errno to 0 before the operation, so a value left by an earlier call is not taken
    // for the reason.
    full = errno == ENOSPC || errno == EDQUOT;
    error = errno != 0 ? std::strerror(errno) : "unknown write error";
}

bool StdioFileBuffer::open(const std::string& path)
{
    close();
    error.clear();
    full = false;
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    file = ::fdopen(descriptor, "r+b");
    // When fdopen fails the descriptor still belongs to this code and must be closed here.
    if (file == nullptr)
    {
        ::close(descriptor);
        return false;
    }
    if (!buffer)
        buffer = std::make_unique<char[]>(BufferSize);
    // setvbuf must come before any other operation on the file, and the buffer must stay allocated
    // until fclose.
    std::setvbuf(file, buffer.get(), _IOFBF, BufferSize);
    return true;
}

bool StdioFileBuffer::close()
{
    if (file == nullptr)
        return error.empty();
    errno = 0;
    // fclose writes out what is still buffered, so a full disk may show only now. The pointer is
    // cleared even on failure, as the file cannot be used after fclose.
    if (std::fclose(file) != 0)
        noteError();
    file = nullptr;
    return error.empty();
}

bool StdioFileBuffer::truncateHere()
{
    errno = 0;
    // Buffered bytes must reach the file before it is cut, or a later flush could write after the
    // truncation.
    if (file == nullptr || std::fflush(file) != 0)
    {
        noteError();
        return false;
    }
    const off_t position = ftello(file);
    if (position < 0 || ::ftruncate(fileno(file), position) != 0)
    {
        noteError();
        return false;
    }
    return true;
}

std::streamsize StdioFileBuffer::xsputn(const char* bytes, std::streamsize count)
{
    if (file == nullptr || count <= 0)
        return 0;
    errno = 0;
    const std::size_t done = std::fwrite(bytes, 1, static_cast<std::size_t>(count), file);
    if (done < static_cast<std::size_t>(count))
        noteError();
    return static_cast<std::streamsize>(done);
}

StdioFileBuffer::int_type StdioFileBuffer::overflow(int_type byte)
{
    if (file == nullptr)
        return traits_type::eof();
    // An end-of-file argument carries no character to write, so it counts as success.
    if (traits_type::eq_int_type(byte, traits_type::eof()))
        return traits_type::not_eof(byte);
    errno = 0;
    if (std::fputc(traits_type::to_char_type(byte), file) == EOF)
    {
        noteError();
        return traits_type::eof();
    }
    return byte;
}

StdioFileBuffer::pos_type StdioFileBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode)
{
    if (file == nullptr)
        return pos_type(off_type(-1));
    const int whence =
        direction == std::ios_base::beg ? SEEK_SET : direction == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    // A zero move from the current position is only a query, so it skips fseeko, which may flush
    // the buffer.
    if (!(offset == 0 && whence == SEEK_CUR) && fseeko(file, static_cast<off_t>(offset), whence) != 0)
        return pos_type(off_type(-1));
    return pos_type(static_cast<off_type>(ftello(file)));
}

StdioFileBuffer::pos_type StdioFileBuffer::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

int StdioFileBuffer::sync()
{
    if (file == nullptr)
        return -1;
    errno = 0;
    if (std::fflush(file) != 0)
    {
        noteError();
        return -1;
    }
    return 0;
}

} // namespace Corvane::UpdateManager
