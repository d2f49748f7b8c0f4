/*
 * Words a disk shortage for the user from the room needed and the room missing. measureMissing()
 * compares the need with the disk's free room, and text() picks its sentence by whether `missing`
 * is known.
 */
#include "updatemanager/src/model/RoomShortage.h"

#include "updatemanager/src/model/DiskRoom.h"

#include <boost/filesystem/path.hpp>

#include <sstream>

namespace Corvane::UpdateManager {

std::string RoomShortage::text() const
{
    std::ostringstream quoted;
    quoted << boost::filesystem::path(folder);
    const std::string needs = "the update needs " + std::string(atLeast ? "at least " : "") + Size(needed);
    const std::string start = "there is not enough room in " + quoted.str() + ": ";
    if (missing == 0)
        return start + "its disk filled up while the update was written (" + needs + ")";
    return start + needs + ", " + Size(missing) + " more than is free";
}

void RoomShortage::measureMissing()
{
    const std::optional<DiskRoom> disk = DiskRoom::of(folder);
    // When the room now suffices, an earlier `missing` stays, so text() does not change its
    // sentence.
    if (disk && needed > disk->free)
        missing = needed - disk->free;
}

std::string RoomShortage::Size(std::uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    std::uint64_t unit = 1000;
    std::size_t index = 0;
    // 41234567 bytes stop at MB and give 412 tenths and a remainder, shown as "41.3 MB". The list
    // ends at EB, whose 10^18 still fits in 64 bits.
    while (index + 1 < sizeof units / sizeof units[0] && bytes / unit >= 1000)
    {
        unit *= 1000;
        ++index;
    }
    // Tenths of the unit, rounded up: 999.95 kB shows as 1000.0 kB rather than less than it is.
    const std::uint64_t tenth = unit / 10;
    const std::uint64_t tenths = bytes / tenth + (bytes % tenth != 0 ? 1 : 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[index];
}

} // namespace Corvane::UpdateManager
