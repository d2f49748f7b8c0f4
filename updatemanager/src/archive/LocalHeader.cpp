/*
 * Decodes a ZIP entry's local header in two steps. The fixed fields come first and give the
 * lengths of the name and extra field; once the extra field has been read, readZip64Sizes replaces
 * whichever sizes were only marked.
 */
#include "updatemanager/src/archive/LocalHeader.h"

namespace Corvane::UpdateManager {
namespace {

constexpr std::uint64_t zip64Mark = 0xFFFFFFFF;
constexpr std::uint64_t zip64FieldId = 0x0001;

std::uint64_t LittleEndian(const char* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

} // namespace

LocalHeader LocalHeader::fromFixedFields(const char* bytes)
{
    LocalHeader header;
    header.flags = static_cast<std::uint16_t>(LittleEndian(bytes + 6, 2));
    header.method = static_cast<int>(LittleEndian(bytes + 8, 2));
    header.crc = static_cast<std::uint32_t>(LittleEndian(bytes + 14, 4));
    header.compressedSize = LittleEndian(bytes + 18, 4);
    header.size = LittleEndian(bytes + 22, 4);
    header.nameLength = static_cast<std::size_t>(LittleEndian(bytes + 26, 2));
    header.extraLength = static_cast<std::size_t>(LittleEndian(bytes + 28, 2));
    return header;
}

bool LocalHeader::readZip64Sizes(const std::string& extra)
{
    // Both marks are noted before either size is overwritten, as they also settle the layout of
    // the field.
    const bool sizeMarked = size == zip64Mark;
    const bool compressedMarked = compressedSize == zip64Mark;
    if (!sizeMarked && !compressedMarked)
        return true;
    // Fields of a 2-byte id and a 2-byte length each; the ZIP64 one holds the marked sizes in this order:
    // the unpacked size first, then the stored size, 8 bytes each.
    for (std::size_t at = 0; at + 4 <= extra.size();)
    {
        const std::uint64_t id = LittleEndian(extra.data() + at, 2);
        const std::size_t length = static_cast<std::size_t>(LittleEndian(extra.data() + at + 2, 2));
        at += 4;
        // The loop condition left room for the 4 bytes just skipped, so this subtraction cannot
        // wrap.
        if (length > extra.size() - at)
            return false;
        if (id == zip64FieldId)
        {
            // One marked size needs 8 bytes and two need 16; with only the stored size marked, it
            // stands first in the field.
            const std::size_t needed = 8 * ((sizeMarked ? 1 : 0) + (compressedMarked ? 1 : 0));
            if (length < needed)
                return false;
            const char* field = extra.data() + at;
            if (sizeMarked)
            {
                size = LittleEndian(field, 8);
                field += 8;
            }
            if (compressedMarked)
                compressedSize = LittleEndian(field, 8);
            return true;
        }
        at += length;
    }
    return false;
}

} // namespace Corvane::UpdateManager
