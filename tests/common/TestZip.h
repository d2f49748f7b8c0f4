#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::Testing {

// Writes ZIP archives byte by byte (stored entries, made on a Unix host), so that tests can give entries
// any name and any mode, including names and links that no well-behaved tool would write.
class TestZip
{
public:
    void file(const std::string& name, const std::string& content, std::uint32_t mode = 0100644)
    {
        entries.push_back(Entry{name, content, mode});
    }
    void folder(const std::string& name) { entries.push_back(Entry{name, "", 040755}); }
    void link(const std::string& name, const std::string& target) { entries.push_back(Entry{name, target, 0120777}); }

    // The whole archive.
    std::string bytes() const;

private:
    struct Entry
    {
        std::string name;
        std::string content;
        std::uint32_t mode;
    };

    std::vector<Entry> entries;
};

// One entry of a test archive given as a list: a file, or (with `link`) a symbolic link whose target is
// `content`.
struct ZipEntry
{
    std::string name;
    std::string content;
    bool link = false;
};

// The archive of these entries, as bytes or written to `path` (the path is returned).
std::string ZipBytes(const std::vector<ZipEntry>& entries);
std::string WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

} // namespace Corvane::Testing
