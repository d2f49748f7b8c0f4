#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace Corvane::Tools {

// The body of one answer: a file kept in memory or a file on disk, or nothing when no file was found.
class ServedContent
{
public:
    ServedContent() = default;
    static ServedContent inMemory(std::shared_ptr<const std::string> bytes);
    static ServedContent onDisk(std::string path, std::int64_t size);

    bool found() const { return memory != nullptr || !diskPath.empty(); }
    std::int64_t size() const { return memory ? static_cast<std::int64_t>(memory->size()) : diskSize; }

    // Writes bytes [from, from + count) to `out`.
    void write(std::ostream& out, std::int64_t from, std::int64_t count) const;

private:
    std::shared_ptr<const std::string> memory;
    std::string diskPath;
    std::int64_t diskSize = 0;
};

} // namespace Corvane::Tools
