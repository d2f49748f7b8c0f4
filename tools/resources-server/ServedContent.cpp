#include "tools/resources-server/ServedContent.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace Corvane::Tools {

ServedContent ServedContent::inMemory(std::shared_ptr<const std::string> bytes)
{
    ServedContent content;
    content.memory = std::move(bytes);
    return content;
}

ServedContent ServedContent::onDisk(std::string path, std::int64_t size)
{
    ServedContent content;
    content.diskPath = std::move(path);
    content.diskSize = size;
    return content;
}

void ServedContent::write(std::ostream& out, std::int64_t from, std::int64_t count) const
{
    if (memory)
    {
        out.write(memory->data() + from, static_cast<std::streamsize>(count));
        return;
    }
    std::ifstream in(diskPath, std::ios::binary);
    in.seekg(from);
    std::vector<char> block(256 * 1024);
    while (count > 0 && in && out)
    {
        const std::int64_t wanted = std::min<std::int64_t>(count, static_cast<std::int64_t>(block.size()));
        in.read(block.data(), static_cast<std::streamsize>(wanted));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        out.write(block.data(), got);
        count -= got;
    }
}

} // namespace Corvane::Tools
