/*
 * Builds a ZIP archive in memory from entries that are at first only collected; nothing is encoded
 * until bytes() runs. That method walks the entries once and grows two strings side by side: local
 * headers with names and contents in one, central directory records in the other, which is then
 * appended and closed by the end record. Entries keep the order in which they were added, and
 * names go in unchecked, so duplicates or parent paths reach the archive as given.
 */
#pragma once

#include <zlib.h>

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
    // A link is an entry whose content is its target path; the file type bits in the mode mark it
    // as a link.
    void link(const std::string& name, const std::string& target) { entries.push_back(Entry{name, target, 0120777}); }

    std::string bytes() const
    {
        std::string out, central;
        for (const Entry& entry : entries)
        {
            // Taken before the local header is appended, since the central record must point at
            // that header: after a first entry "a" with content "hi" the second offset is 30 + 1 +
            // 2 = 33.
            const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
            const std::uint32_t crc = static_cast<std::uint32_t>(
                ::crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())));
            const std::uint32_t size = static_cast<std::uint32_t>(entry.content.size());
            put(out, 0x04034b50, 4);
            put(out, 20, 2);      // version needed
            put(out, 0, 2);       // flags
            put(out, 0, 2);       // stored
            put(out, 0, 2);       // time
            put(out, 0x21, 2);    // date: 1980-01-01
            put(out, crc, 4);
            put(out, size, 4);
            put(out, size, 4);
            put(out, entry.name.size(), 2);
            put(out, 0, 2);
            out += entry.name;
            out += entry.content;

            put(central, 0x02014b50, 4);
            put(central, (3u << 8) | 20u, 2); // made by: Unix
            put(central, 20, 2);
            put(central, 0, 2);
            put(central, 0, 2);
            put(central, 0, 2);
            put(central, 0x21, 2);
            put(central, crc, 4);
            put(central, size, 4);
            put(central, size, 4);
            put(central, entry.name.size(), 2);
            put(central, 0, 2); // extra
            put(central, 0, 2); // comment
            put(central, 0, 2); // disk
            put(central, 0, 2); // internal attributes
            // The Unix mode sits in the upper half of the external attributes: 0100644 is 0x81A4,
            // so the field becomes 0x81A40000.
            put(central, static_cast<std::uint64_t>(entry.mode) << 16, 4);
            put(central, offset, 4);
            central += entry.name;
        }
        const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
        out += central;
        put(out, 0x06054b50, 4);
        put(out, 0, 2);
        put(out, 0, 2);
        put(out, entries.size(), 2);
        put(out, entries.size(), 2);
        put(out, central.size(), 4);
        put(out, centralOffset, 4);
        put(out, 0, 2);
        return out;
    }

private:
    struct Entry
    {
        std::string name;
        std::string content;
        std::uint32_t mode;
    };

    // Appends the low bytes of value, lowest first, whatever the host's byte order: 0x0314 in 2
    // bytes gives 14 03. Higher bytes are dropped silently.
    static void put(std::string& out, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }

    std::vector<Entry> entries;
};

} // namespace Corvane::Testing
