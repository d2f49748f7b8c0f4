/*
 * Picks the next file number of a rotating log by reading the last one from a small index file,
 * advancing it and writing it back, all through one descriptor.
 */
#include "basictools/LogRotationIndex.h"

#include "platform/UniqueDescriptor.h"
#include "platform/WriteAll.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace Corvane {
namespace {

// The text of the file from its start (at most 63 bytes: an index is a short number).
std::string readIndexText(int descriptor)
{
    char buffer[64];
    ssize_t n = -1;
    do
        n = ::pread(descriptor, buffer, sizeof buffer - 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::int32_t indexAfter(const std::string& text, std::int32_t logRotate)
{
    std::istringstream in(text);
    long long previous = 0;
    if (!(in >> previous))
        return 0;
    // Taking the remainder before adding 1 avoids overflow for a huge stored number. With
    // logRotate 5, a stored 4 gives 0; a stored -3 gives -2, which the correction below turns into
    // 3.
    long long index = ((previous % logRotate) + 1) % logRotate;
    if (index < 0)
        index += logRotate;
    return static_cast<std::int32_t>(index);
}

} // namespace

std::int32_t nextLogRotationIndex(const std::string& indexFile, std::int32_t logRotate)
{
    if (logRotate <= 0)
        return 0;
    Platform::UniqueDescriptor file(::open(indexFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file)
        return 0;
    while (::flock(file.get(), LOCK_EX) != 0 && errno == EINTR)
    {
    }
    const std::int32_t index = indexAfter(readIndexText(file.get()), logRotate);
    const std::string text = std::to_string(index);
    // Truncating first matters when the number gets shorter: "0" written over "11" would read back
    // as "01". The index is returned even if storing it fails.
    if (::ftruncate(file.get(), 0) == 0 && ::lseek(file.get(), 0, SEEK_SET) == 0)
        Platform::writeAll(file.get(), text.data(), text.size());
    return index;
}

} // namespace Corvane
