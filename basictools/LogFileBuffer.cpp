#include "basictools/LogFileBuffer.h"

#include "platform/WriteAll.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Corvane {

std::unique_ptr<LogFileBuffer> LogFileBuffer::open(const std::string& path, std::uint64_t sizeLimit)
{
    if (path.empty())
        return nullptr;
    int descriptor = -1;
    do
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return nullptr;
    return std::unique_ptr<LogFileBuffer>(new LogFileBuffer(Platform::UniqueDescriptor(descriptor), sizeLimit));
}

LogFileBuffer::LogFileBuffer(Platform::UniqueDescriptor descriptor, std::uint64_t limit)
    : file(std::move(descriptor)), sizeLimit(limit)
{
    setp(pending, pending + sizeof pending);
}

LogFileBuffer::~LogFileBuffer() { flushPending(); }

LogFileBuffer::int_type LogFileBuffer::overflow(int_type c)
{
    if (!flushPending())
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize LogFileBuffer::xsputn(const char* bytes, std::streamsize count)
{
    if (count <= epptr() - pptr())
    {
        traits_type::copy(pptr(), bytes, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    if (!flushPending() || !writeOut(bytes, static_cast<std::size_t>(count)))
        return 0;
    return count;
}

int LogFileBuffer::sync() { return flushPending() ? 0 : -1; }

bool LogFileBuffer::flushPending()
{
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    setp(pending, pending + sizeof pending);
    return size == 0 || writeOut(pending, size);
}

bool LogFileBuffer::writeOut(const char* bytes, std::size_t size)
{
    if (sizeLimit > 0 && written + size > sizeLimit)
        startAgain();
    if (!Platform::writeAll(file.get(), bytes, size))
        return false;
    written += size;
    return true;
}

// Empties the file and says so in its first line; what came before is given up for the newest lines.
void LogFileBuffer::startAgain()
{
    if (::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0)
        return;
    const std::string note =
        "#### The log reached its size limit of " + std::to_string(sizeLimit) + " bytes and started again here\n";
    written = Platform::writeAll(file.get(), note.data(), note.size()) ? note.size() : 0;
}

} // namespace Corvane
