#pragma once

#include <cstdint>
#include <optional>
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
        entries.push_back(Entry{name, content, mode, std::nullopt});
    }
    void folder(const std::string& name, std::uint32_t mode = 040755)
    {
        entries.push_back(Entry{name, "", mode, std::nullopt});
    }
    void link(const std::string& name, const std::string& target)
    {
        entries.push_back(Entry{name, target, 0120777, std::nullopt});
    }
    // A stored file whose headers announce `announcedSize` unpacked bytes, whatever its content holds.
    void fileAnnouncing(const std::string& name, const std::string& content, std::uint32_t announcedSize)
    {
        entries.push_back(Entry{name, content, 0100644, announcedSize});
    }

    // The archive's end record announces `count` entries, whatever it holds: above 0xFFFE through a ZIP64
    // end record, the plain one giving 0xFFFF.
    void announceEntries(std::uint64_t count) { announcedEntries = count; }

    // The whole archive.
    std::string bytes() const;

private:
    struct Entry
    {
        std::string name;
        std::string content;
        std::uint32_t mode;
        std::optional<std::uint32_t> announcedSize;
    };

    std::vector<Entry> entries;
    std::optional<std::uint64_t> announcedEntries;
};

// One entry of a test archive given as a list: a file, or (with `link`) a symbolic link whose target is
// `content`.
struct ZipEntry
{
    std::string name;
    std::string content;
    bool link = false;
    std::uint32_t mode = 0; // a file's whole Unix mode (type included); 0: a regular file, mode 0644
};

// The archive of these entries, as bytes or written to `path` (the path is returned).
std::string ZipBytes(const std::vector<ZipEntry>& entries);
std::string WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

} // namespace Corvane::Testing
