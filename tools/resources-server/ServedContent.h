#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace Corvane::Tools {

// The body of one answer: a file kept in memory or a file on disk, or nothing when no file was found.
// A file on disk is opened once, when the content is made; its size and its bytes both come from that open
// file, so a file renamed over its path meanwhile changes neither. Copies share the open file.
class ServedContent
{
public:
    ServedContent() = default;
    static ServedContent inMemory(std::shared_ptr<const std::string> bytes);
    // The regular file at `path`, opened now; nothing when there is none or it cannot be opened.
    static ServedContent onDisk(const std::string& path);

    bool found() const { return memory != nullptr || disk != nullptr; }
    std::int64_t size() const;

    // Writes bytes [from, from + count) to `out`.
    void write(std::ostream& out, std::int64_t from, std::int64_t count) const;

private:
    struct OpenFile;

    std::shared_ptr<const std::string> memory;
    std::shared_ptr<const OpenFile> disk;
};

} // namespace Corvane::Tools
