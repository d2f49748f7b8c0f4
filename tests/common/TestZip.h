#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::Testing {

// Writes ZIP archives byte by byte (stored or deflated entries, made on a Unix host), so that tests can give
// entries any name, any mode, any flags and any announced size, including names, links and headers that no
// well-behaved tool would write.
class TestZip
{
public:
    void file(const std::string& name, const std::string& content, std::uint32_t mode = 0100644)
    {
        entries.push_back(Entry{name, content, mode});
    }
    void folder(const std::string& name, std::uint32_t mode = 040755) { entries.push_back(Entry{name, "", mode}); }
    void link(const std::string& name, const std::string& target)
    {
        entries.push_back(Entry{name, target, 0120777});
    }
    // A stored file whose headers announce `announcedSize` unpacked bytes, whatever its content holds.
    void fileAnnouncing(const std::string& name, const std::string& content, std::uint32_t announcedSize)
    {
        entries.push_back(Entry{name, content, 0100644, announcedSize});
    }
    // A file stored deflated (raw deflate, as ZIP stores it), its headers announcing `announcedSize` unpacked
    // bytes when given, else the content's true size.
    void deflatedFile(const std::string& name, const std::string& content,
                      std::optional<std::uint32_t> announcedSize = std::nullopt);
    // A stored file whose headers set the encryption flag (general purpose bit 0); its bytes are plain.
    void encryptedFile(const std::string& name, const std::string& content)
    {
        entries.push_back(Entry{name, content, 0100644, std::nullopt, 0, 1});
    }

    // A stored file written the way a packer writes to a pipe: its local header sets the data-descriptor flag
    // (general purpose bit 3) and gives 0 for the CRC-32 and both sizes, which follow its data in a data
    // descriptor; the directory gives them too.
    void describedFile(const std::string& name, const std::string& content)
    {
        entries.push_back(Entry{name, content, 0100644, std::nullopt, 0, describedFlag});
    }

    // The archive's end record announces `count` entries, whatever it holds: above 0xFFFE through a ZIP64
    // end record, the plain one giving 0xFFFF.
    void announceEntries(std::uint64_t count) { announcedEntries = count; }
    // The end record carries the marks of a ZIP64 archive (0xFFFF entries when `count`, a directory at offset
    // 0xFFFFFFFF when `offset`), yet no ZIP64 end record is written.
    void markZip64WithoutRecord(bool count, bool offset)
    {
        countMark = count;
        offsetMark = offset;
    }

    // The whole archive.
    std::string bytes() const;

private:
    static constexpr std::uint16_t describedFlag = 8;

    struct Entry
    {
        std::string name;
        std::string content; // as stored: deflated already for method 8
        std::uint32_t mode;
        std::optional<std::uint32_t> announcedSize = std::nullopt;
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
        std::uint32_t crc = 0;   // of the unpacked bytes, for a deflated entry
        std::uint32_t unpacked = 0;
    };

    std::vector<Entry> entries;
    std::optional<std::uint64_t> announcedEntries;
    bool countMark = false;
    bool offsetMark = false;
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
