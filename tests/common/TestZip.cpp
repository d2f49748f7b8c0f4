/*
 * Builds ZIP archives in memory from a queued list of entries, field by field, so that headers and
 * contents may disagree. The adding methods only append to that list; bytes() walks it once,
 * writing local headers and data to one buffer and directory records to another, then joins them
 * and closes with the end records. ZipBytes drives the same class from a plain list, and WriteZip
 * sends the result to a file. Sizes and offsets are 32-bit, so an archive has to stay below 4 GiB.
 */
#include "tests/common/TestZip.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace Corvane::Testing {

namespace {

// Appends the low `bytes` bytes of `value`, lowest first, as ZIP stores its numbers: 0x04034b50 in
// 4 bytes becomes 50 4B 03 04.
void put(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t crcOf(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string rawDeflate(const std::string& content)
{
    z_stream stream{};
    // Negative window bits ask zlib for a bare deflate stream; with a zlib header and checksum
    // around it, a ZIP reader could not unpack the entry.
    if (::deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start deflating");
    // Room for the worst case, so that the single deflate call below can finish; total_out then
    // cuts off the surplus.
    std::string out(::deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = ::deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    ::deflateEnd(&stream);
    // Tested only after deflateEnd, so that zlib's state is freed even when this throws.
    if (result != Z_STREAM_END)
        throw std::runtime_error("cannot deflate");
    return out;
}

} // namespace

void TestZip::deflatedFile(const std::string& name, const std::string& content,
                           std::optional<std::uint32_t> announcedSize)
{
    // The CRC and size of the plain content are taken now, since the entry keeps only the packed
    // form.
    entries.push_back(Entry{name, rawDeflate(content), 0100644, announcedSize, 8, 0, crcOf(content),
                            static_cast<std::uint32_t>(content.size())});
}

std::string TestZip::bytes() const
{
    std::string out, central;
    for (const Entry& entry : entries)
    {
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const bool deflated = entry.method == 8;
        const std::uint32_t crc = deflated ? entry.crc : crcOf(entry.content);
        const std::uint32_t size = static_cast<std::uint32_t>(entry.content.size());
        const std::uint32_t unpacked = entry.announcedSize.value_or(deflated ? entry.unpacked : size);
        put(out, 0x04034b50, 4);
        put(out, 20, 2);   // version needed
        put(out, entry.flags, 2);
        put(out, entry.method, 2);
        put(out, 0, 2);    // time
        put(out, 0x21, 2); // date: 1980-01-01
        const bool described = (entry.flags & describedFlag) != 0;
        put(out, described ? 0 : crc, 4);
        put(out, described ? 0 : size, 4);
        put(out, described ? 0 : unpacked, 4);
        put(out, entry.name.size(), 2);
        put(out, 0, 2);
        out += entry.name;
        out += entry.content;
        if (described)
        {
            put(out, 0x08074b50, 4);
            put(out, crc, 4);
            put(out, size, 4);
            put(out, unpacked, 4);
        }

        put(central, 0x02014b50, 4);
        put(central, (3u << 8) | 20u, 2); // made by: Unix
        put(central, 20, 2);
        put(central, entry.flags, 2);
        put(central, entry.method, 2);
        put(central, 0, 2);
        put(central, 0x21, 2);
        put(central, crc, 4);
        put(central, size, 4);
        put(central, unpacked, 4);
        put(central, entry.name.size(), 2);
        put(central, 0, 2); // extra
        put(central, 0, 2); // comment
        put(central, 0, 2); // disk
        put(central, 0, 2); // internal attributes
        // The Unix mode goes in the upper half of the external attributes: 0100644 (0x81A4) is
        // written as 0x81A40000.
        put(central, static_cast<std::uint64_t>(entry.mode) << 16, 4);
        put(central, offset, 4);
        central += entry.name;
    }
    const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    std::uint64_t count = announcedEntries.value_or(entries.size());
    // 0xFFFF is itself the mark that sends a reader to the ZIP64 record, so 65535 entries already
    // need one, while 65534 still fit the plain record.
    if (count >= 0xFFFF)
    {
        const std::uint64_t record = out.size();
        put(out, 0x06064b50, 4);  // ZIP64 end of central directory record
        // The fields that follow: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8 = 44.
        put(out, 44, 8);          // its size after this field
        put(out, (3u << 8) | 45u, 2);
        put(out, 45, 2);
        put(out, 0, 4);           // this disk
        put(out, 0, 4);           // the directory's disk
        put(out, count, 8);       // entries on this disk
        put(out, count, 8);       // entries in all
        put(out, central.size(), 8);
        put(out, centralOffset, 8);
        put(out, 0x07064b50, 4);  // its locator
        put(out, 0, 4);
        put(out, record, 8);
        put(out, 1, 4);           // disks in all
        count = 0xFFFF;
    }
    // Has to come after the ZIP64 block, which would otherwise see 0xFFFF and write the very
    // record this mark must go without.
    if (countMark)
        count = 0xFFFF;
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, count, 2);
    put(out, count, 2);
    put(out, central.size(), 4);
    put(out, offsetMark ? 0xFFFFFFFFu : centralOffset, 4);
    put(out, 0, 2);
    return out;
}

std::string ZipBytes(const std::vector<ZipEntry>& entries)
{
    TestZip zip;
    for (const ZipEntry& e : entries)
    {
        if (e.link)
            zip.link(e.name, e.content);
        else
            zip.file(e.name, e.content, e.mode != 0 ? e.mode : 0100644);
    }
    return zip.bytes();
}

std::string WriteZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << ZipBytes(entries);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

} // namespace Corvane::Testing
