/*
 * Carries stream output to a file descriptor without a put area: single characters arrive in
 * overflow, longer runs in xsputn, and both go through writeOut. That one path holds the mutex,
 * checks the size limit and keeps the byte count compared with it.
 */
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
}

LogFileBuffer::~LogFileBuffer() = default;

LogFileBuffer::int_type LogFileBuffer::overflow(int_type c)
{
    // End-of-file here means there is no character to store; not_eof reports success without
    // writing.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return writeOut(&byte, 1) ? c : traits_type::eof();
}

std::streamsize LogFileBuffer::xsputn(const char* bytes, std::streamsize count)
{
    if (count <= 0)
        return 0;
    return writeOut(bytes, static_cast<std::size_t>(count)) ? count : 0;
}

bool LogFileBuffer::writeOut(const char* bytes, std::size_t size)
{
    std::lock_guard<std::mutex> lock(writing);
    const std::uint64_t limit = sizeLimit.load();
    // Reaching the limit exactly is allowed: with limit 100 and 90 bytes written, 10 more fit,
    // while 11 start the file again.
    if (limit > 0 && written + size > limit)
        startAgainLocked();
    if (!Platform::writeAll(file.get(), bytes, size))
        return false;
    written += size;
    return true;
}

// Empties the file and says so in its first line; what came before is given up for the newest lines.
void LogFileBuffer::startAgainLocked()
{
    // ftruncate does not move the file offset. Without the lseek the next write would land at the
    // old position and leave a gap of zero bytes before it.
    if (::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0)
        return;
    const std::string note = "#### The log reached its size limit of " + std::to_string(sizeLimit.load()) +
                             " bytes and started again here\n";
    written = Platform::writeAll(file.get(), note.data(), note.size()) ? note.size() : 0;
}

} // namespace Corvane
