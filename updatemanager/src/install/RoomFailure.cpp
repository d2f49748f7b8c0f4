/*
 * Turns an unpack that ran out of disk space into a recorded install failure. ShortageOf adds the
 * download's own share to the room the unpack asked for; FailForRoom then deletes the download,
 * measures what is still lacking and puts the same text in the log and the installer's failure.
 */
#include "updatemanager/src/install/RoomFailure.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/QuotedPath.h"
#include "updatemanager/src/model/DiskRoom.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>

namespace Corvane::UpdateManager {
namespace {

// The room that the download `archive` and its confirmation take on the disk of `destination`, or 0 when
// they lie on another disk.
std::uint64_t DownloadRoom(const std::string& archive, const std::string& destination, const DiskRoom& disk)
{
    boost::filesystem::path existing(destination);
    struct stat there{};
    // The destination may not exist yet, so its nearest existing ancestor gives the device: with
    // only /a present, /a/b/c is judged by /a.
    while (::stat(existing.c_str(), &there) != 0 && existing.has_parent_path() && existing != existing.parent_path())
        existing = existing.parent_path();
    struct stat download{};
    if (::stat(archive.c_str(), &download) != 0 || download.st_dev != there.st_dev)
        return 0;
    return SaturatedSum(disk.forFile(static_cast<std::uint64_t>(download.st_size)), disk.forFile(1));
}

} // namespace

RoomShortage ShortageOf(const ArchiveFault& fault, const std::string& archive, const std::string& destination)
{
    RoomShortage shortage;
    shortage.folder = destination;
    const DiskRoom disk = DiskRoom::of(destination).value_or(DiskRoom{});
    shortage.needed = SaturatedSum(fault.roomNeeded, DownloadRoom(archive, destination, disk));
    shortage.missing = fault.roomMissing;
    // A zero need means the unpack could not tell its size, so the sum holds just the download's
    // share, a lower bound.
    shortage.atLeast = fault.roomNeeded == 0;
    return shortage;
}

void FailForRoom(Installer& installer, const std::string& file, RoomShortage shortage)
{
    boost::system::error_code ignored;
    boost::filesystem::remove(file, ignored);
    boost::filesystem::remove(file + ".confirm", ignored);
    // Must follow both removals, so that the space they free counts as available.
    shortage.measureMissing();
    const std::string text = shortage.text();
    logLine(LogCategory::Install, LogLevel::Error, "Not installing ", QuotedPath(file), ": ", text,
            ": it and its confirmation file are deleted");
    installer.errorText = "Not enough room for " + file + ": " + text + "\n";
    installer.failure = {UpdateFailure::Code::NoRoom, text};
}

} // namespace Corvane::UpdateManager
