/*
 * Unpacks a downloaded archive for an installer and turns the unpacker's fault into log lines, a
 * short text and flags the install code can act on. The overloads lead to the one that takes an
 * open descriptor: it picks the destination and the staging place, deals with leftovers of earlier
 * runs, then calls UnpackArchive within limits worked out for that destination. When that fails,
 * FailureOf builds the result and has LogArchiveFault log it, so the logged reason and the
 * returned text come from the same fault.
 */
#include "updatemanager/src/install/ArchiveExtractor.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/archive/ArchiveUnpacker.h"
#include "updatemanager/src/archive/StagingFolder.h"
#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/install/QuotedPath.h"
#include "updatemanager/src/install/RoomFailure.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace Corvane::UpdateManager {

std::string LogArchiveFault(const std::string& archive, const ArchiveFault& fault)
{
    const std::string quoted = QuotedPath(archive);
    if (fault.refused && fault.entry.empty())
        logLine(LogCategory::Install, LogLevel::Error, "Refused archive ", quoted, ": ", fault.reason);
    else if (fault.refused)
        logLine(LogCategory::Install, LogLevel::Error, "Refused entry ", QuotedPath(fault.entry), " of archive ",
                quoted, ": ", fault.reason);
    else if (fault.entry.empty())
        logLine(LogCategory::Install, LogLevel::Error, "Failed to extract ", quoted, ": ", fault.reason);
    else
        logLine(LogCategory::Install, LogLevel::Error, "Failed to extract ", QuotedPath(fault.entry), " from ",
                quoted, ": ", fault.reason);
    if (fault.entry.empty())
        return (fault.refused ? "the archive was refused: " : "it could not be extracted: ") + fault.reason;
    return "entry " + QuotedPath(fault.entry)
           + (fault.refused ? " was refused: " : " could not be extracted: ") + fault.reason;
}

ExtractFailure FailureOf(const std::string& archive, const std::string& destination, const ArchiveFault& fault)
{
    ExtractFailure failure;
    failure.text = LogArchiveFault(archive, fault);
    // A refusal caused by the destination does not count against the archive: with `refused` and
    // `byDestination` both true the text still says "was refused", but this flag is false, so
    // Unzip does not delete the download.
    failure.refused = fault.refused && !fault.byDestination;
    failure.noRoom = fault.noRoom;
    if (fault.noRoom)
        failure.shortage = ShortageOf(fault, archive, destination);
    return failure;
}

bool ExtractArchive(const Installer& installer, const std::string& archive)
{
    // The archive's path serves twice here: it decides the destination and is also the file the
    // bytes are read from.
    std::string ignored;
    return ExtractArchive(installer, archive, archive, ignored);
}

bool ExtractArchive(const Installer& installer, const std::string& archive, int content, ExtractFailure& failure,
                    const std::function<void(double)>& progress)
{
    const std::string destination = installer.unpackFolder.empty()
                                        ? boost::filesystem::path(archive).parent_path().string()
                                        : installer.unpackFolder;
    // An archive given as plain "a.zip" has an empty parent path, which means the current folder,
    // so "." is used; "/x/a.zip" gives "/x".
    const std::string folder = destination.empty() ? std::string(".") : destination;
    const std::string beside = boost::filesystem::path(archive).parent_path().string();
    UnpackOptions options;
    options.stagingParent = beside.empty() ? std::string(".") : beside;
    options.stagingLabel = boost::filesystem::path(archive).filename().string();
    if (progress)
    {
        options.progress = [&progress](std::uint64_t written, std::uint64_t total) {
            // When there is nothing to write the total is 0 and the fraction is reported as 1,
            // which avoids dividing zero by zero; 50 of 200 bytes give 0.25.
            progress(total == 0 ? 1.0 : static_cast<double>(written) / static_cast<double>(total));
        };
    }
    RecoverStaging(options.stagingParent);
    RecoverStaging(folder);
    ArchiveFault fault;
    // Within the room of the destination's disk as it is now (what was left there before is gone), and
    // within ratios of the checked bytes' size (the installer as it was downloaded and verified): see
    // ArchiveLimits.
    if (UnpackArchive(content, folder, ArchiveLimits::forDestination(folder), fault, options))
        return true;
    failure = FailureOf(archive, folder, fault);
    return false;
}

bool ExtractArchive(const Installer& installer, const std::string& archive, const std::string& content,
                    std::string& failure, const std::function<void(double)>& progress, bool* refused)
{
    const Platform::UniqueDescriptor in(::open(content.c_str(), O_RDONLY | O_CLOEXEC));
    ExtractFailure ended;
    if (!in)
        ended.text = std::string("it could not be opened: ") + std::strerror(errno);
    else if (ExtractArchive(installer, archive, in.get(), ended, progress))
        return true;
    // Reached only on failure: after a success neither `failure` nor `refused` has been written,
    // so a caller must not read a result from them then.
    failure = ended.text;
    if (refused != nullptr)
        *refused = ended.refused;
    return false;
}

} // namespace Corvane::UpdateManager
