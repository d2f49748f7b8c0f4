/*
 * Keeps a body as one of two shared pointers, a string in memory or an open file, and copies
 * ranges of it to a stream. With both pointers null the content counts as not found, has size 0
 * and writes nothing. Every failure to open ends in that state.
 */
#include "tools/resources-server/ServedContent.h"

#include "platform/UniqueDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace Corvane::Tools {

// A file opened for reading, with the size it had when it was opened; closed with the last content that
// shares it.
struct ServedContent::OpenFile
{
    Platform::UniqueDescriptor descriptor;
    std::int64_t size = 0;
};

ServedContent ServedContent::inMemory(std::shared_ptr<const std::string> bytes)
{
    ServedContent content;
    content.memory = std::move(bytes);
    return content;
}

ServedContent ServedContent::onDisk(const std::string& path)
{
    // Not blocking: a named pipe at the path must not hold the answering thread.
    auto file = std::make_shared<OpenFile>();
    file->descriptor.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file->descriptor)
        return ServedContent();
    struct stat status = {};
    // The type is checked on the open descriptor, not on the path, so the file checked is the one
    // read later. A folder can be opened for reading too and is turned away here.
    if (::fstat(file->descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return ServedContent();
    file->size = static_cast<std::int64_t>(status.st_size);
    ServedContent content;
    content.disk = std::move(file);
    return content;
}

std::int64_t ServedContent::size() const
{
    if (memory)
        return static_cast<std::int64_t>(memory->size());
    return disk ? disk->size : 0;
}

void ServedContent::write(std::ostream& out, std::int64_t from, std::int64_t count) const
{
    if (memory)
    {
        // The range is not checked here: it must lie within size().
        out.write(memory->data() + from, static_cast<std::streamsize>(count));
        return;
    }
    if (!disk)
        return;
    constexpr std::int64_t blockSize = 256 * 1024;
    std::vector<char> block(blockSize);
    while (count > 0 && out)
    {
        const auto wanted = static_cast<std::size_t>(std::min(count, blockSize));
        // pread takes its own offset and leaves the shared descriptor's position alone, so copies
        // can be read side by side. 600,000 bytes take blocks of 262,144, 262,144 and 75,712 when
        // each read is full.
        const ssize_t got = ::pread(disk->descriptor.get(), block.data(), wanted, static_cast<off_t>(from));
        if (got < 0 && errno == EINTR)
            continue;
        // A read error, or a file cut short since it was opened, ends the loop with fewer than
        // `count` bytes written.
        if (got <= 0)
            break;
        out.write(block.data(), got);
        from += got;
        count -= got;
    }
}

} // namespace Corvane::Tools
