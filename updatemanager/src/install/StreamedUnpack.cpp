/*
 * Stages a downloading ZIP installer and decides at install time whether the staged entries may be
 * used. The constructor opens the file and starts the unpacker, and downloadVerified records the
 * checksum that the download met. install then passes its gates in order: same destination,
 * download ended and verified, unpacker finished, file unchanged, release signature accepted. A
 * gate before the signature gives Outcome::Unused, so the usual install can still run. The digest
 * and the final unpack both read through the descriptor opened at the start, not through the path.
 */
#include "updatemanager/src/install/StreamedUnpack.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/archive/ArchiveUnpacker.h"
#include "updatemanager/src/archive/CheckedArchive.h"
#include "updatemanager/src/archive/DescriptorReadBuffer.h"
#include "updatemanager/src/install/ArchiveExtractor.h"
#include "updatemanager/src/install/ExpectedRelease.h"
#include "updatemanager/src/install/InstallStatus.h"
#include "updatemanager/src/install/QuotedPath.h"
#include "updatemanager/src/model/EvpDigest.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::Install;

// What all file entries of the archive read from `descriptor` unpack to, or 0 when it cannot be told.
std::uint64_t UnpackedTotal(int descriptor, const ArchiveLimits& limits)
{
    DescriptorReadBuffer buffer(descriptor);
    std::istream in(&buffer);
    try
    {
        CheckedArchive archive(in);
        ArchiveFault ignored;
        if (!archive.check(limits, ignored))
            return 0;
        std::uint64_t total = 0;
        // Entries that are not files add nothing: files of 300 and 700 bytes plus a folder give
        // 1000.
        for (const ArchiveEntry& entry : archive.entries())
            total += entry.kind == ArchiveEntry::Kind::File ? entry.size : 0;
        return total;
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

// The SHA-256 of everything `descriptor` holds, read at positions of its own, and how many bytes that is.
std::string Sha256Of(int descriptor, std::uint64_t& size)
{
    Sha256Digest digest;
    std::vector<char> buffer(1 << 20);
    size = 0;
    for (;;)
    {
        // `size` doubles as the read position, so a short read just continues where it stopped,
        // and pread leaves the descriptor's shared offset alone. A file of 2.5 MiB takes at least
        // three reads, then one that returns 0 and ends the loop.
        const ssize_t n = ::pread(descriptor, buffer.data(), buffer.size(), static_cast<off_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        // On a read error the digest is empty and `size` holds only what was read so far.
        if (n < 0)
            return {};
        if (n == 0)
            return digest.hex();
        digest.update(buffer.data(), static_cast<std::size_t>(n));
        size += static_cast<std::uint64_t>(n);
    }
}

} // namespace

StreamedUnpack::StreamedUnpack(const std::string& file, const std::string& destination, std::uint64_t size)
    : path(file)
{
    const std::string beside = boost::filesystem::path(file).parent_path().string();
    destinationFolder = destination.empty() ? beside : destination;
    // Created here when the download has not yet: the unpacker follows this very file.
    archive.reset(::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    struct stat info{};
    std::string why;
    const std::string parent = StagingParent(beside, destinationFolder);
    // Staging in the destination (on another file system than the download): what a killed run left there goes
    // first, as the start of a run does beside the downloads.
    if (parent != beside)
        RecoverStaging(parent);
    // O_NOFOLLOW makes the open fail on a symbolic link, which leaves `archive` without a
    // descriptor; the tests stop there, before fstat. On either failure no staging folder is
    // created.
    if (!archive || ::fstat(archive.get(), &info) != 0 || !S_ISREG(info.st_mode))
        why = "the download is no regular file";
    else if (folder.create(parent, boost::filesystem::path(file).filename().string(), why))
    {
        unpacker = std::make_unique<StreamingUnpacker>(growing, file, folder.treePath(),
                                                       ArchiveLimits::forDestination(destinationFolder), size);
        unpacker->start();
        logLine(category, LogLevel::Info, "Unpacking ", QuotedPath(file), " into ", QuotedPath(folder.path()),
                " while it downloads");
        return;
    }
    // `unpacker` stays null on this path, which is what staging() reports and what makes install
    // return Unused.
    logLine(category, LogLevel::Warning, "Not unpacking ", QuotedPath(file), " while it downloads: ", why);
}

StreamedUnpack::~StreamedUnpack()
{
    unpacker.reset(); // stopped before its staging folder goes
}

void StreamedUnpack::downloadVerified(const std::string& md5)
{
    const std::lock_guard<std::mutex> lock(verifiedMutex);
    verifiedMd5 = md5;
}

bool StreamedUnpack::downloadEnded(const std::string& checksum, std::string& why) const
{
    // An empty checksum has to fail by a test of its own: `verifiedMd5` starts out empty too, so a
    // download that was never verified would otherwise compare equal.
    const std::lock_guard<std::mutex> lock(verifiedMutex);
    if (!growing->state().ended)
        why = "its download did not end in this run";
    else if (checksum.empty() || verifiedMd5 != checksum)
        why = "its download was not verified against its checksum";
    // The result is read from `why`, so callers must pass it in empty.
    return why.empty();
}

bool StreamedUnpack::usable(const StreamingUnpacker::Result& staged, std::string& why) const
{
    // lstat describes what the path names now, fstat the file opened by the constructor. A file
    // renamed over the path has another inode, and a link put there shows its own, so neither
    // passes for the followed one.
    struct stat onDisk{};
    struct stat followed{};
    // One snapshot, so that the end, the generation and the byte count compared below belong
    // together. Entries staged from generation 1 are refused once the state says 2, even if the
    // sizes agree; so is a file of 1000 bytes when 900 were announced.
    const GrowingFile::State state = growing->state();
    if (::lstat(path.c_str(), &onDisk) != 0 || ::fstat(archive.get(), &followed) != 0 ||
        onDisk.st_ino != followed.st_ino || onDisk.st_dev != followed.st_dev || !S_ISREG(onDisk.st_mode))
        why = "the file was replaced since its download began";
    else if (staged.failed)
        why = staged.stopReason;
    else if (!state.ended || staged.generation != state.generation ||
             static_cast<std::uint64_t>(followed.st_size) != state.available)
        why = "what was unpacked is not of the downloaded file as it ended";
    return why.empty();
}

StreamingUnpacker::Result StreamedUnpack::waitForUnpacker(Installer& installer)
{
    // The unpacker ends the entry it writes and leaves the rest to the unpack of the whole file, which uses
    // every processor.
    std::future<StreamingUnpacker::Result> done =
        std::async(std::launch::async, [this] { return unpacker->finish(true); });
    // An unpacker that is done within this short wait spares reading the archive's directory just
    // for a progress total.
    if (done.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready)
        return done.get();
    const std::uint64_t total = UnpackedTotal(archive.get(), ArchiveLimits::forDestination(destinationFolder));
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    {
        // Without a known total the progress stays as it was, which also avoids a division by
        // zero. With a total of 1000, 250 bytes written give 0.25; the cap holds the value at 1.0.
        if (total > 0)
            installer.installProgress = std::min(1.0, static_cast<double>(unpacker->bytesWritten()) / total);
    }
    return done.get();
}

StreamedUnpack::Outcome StreamedUnpack::install(Installer& installer, ExtractFailure& failure)
{
    // Must fall back as the constructor does for an empty folder, or the comparison below would
    // reject a matching destination. A different destination may lie on another file system than
    // the staging folder, where a rename cannot reach.
    const std::string destination = installer.unpackFolder.empty()
                                        ? boost::filesystem::path(path).parent_path().string()
                                        : installer.unpackFolder;
    if (!unpacker || destination != destinationFolder)
        return Outcome::Unused;
    std::string why;
    // Only then can the unpacker end on its own: it waits for bytes of a download that may go on.
    if (!downloadEnded(installer.checksum, why))
    {
        logLine(category, LogLevel::Warning, "Not taking what was unpacked of ", QuotedPath(path),
                " during its download: ", why);
        return Outcome::Unused;
    }
    installer.installProgress = 0.0;
    const StreamingUnpacker::Result staged = waitForUnpacker(installer);
    if (!usable(staged, why))
    {
        logLine(category, LogLevel::Warning, "Not taking what was unpacked of ", QuotedPath(path),
                " during its download: ", why);
        return Outcome::Unused;
    }
    // Checked before UnpackArchive, while nothing has been committed to the destination. The
    // digest is of the very descriptor that is unpacked below.
    const ExpectedRelease expected = ExpectedRelease::OfInstaller(installer);
    if (expected.checked())
    {
        std::uint64_t size = 0;
        const std::string sha256 = Sha256Of(archive.get(), size);
        const std::string refusal = expected.refusal(size, sha256);
        if (!refusal.empty())
        {
            logLine(category, LogLevel::Error, refusal, ": nothing is installed, ", QuotedPath(path),
                    " and its confirmation file are deleted");
            DiscardRefusedRelease(installer, path, "Release signature refused " + path + ": " + refusal + "\n",
                                  {UpdateFailure::Code::ReleaseRefused,
                                   "the downloaded installer " + QuotedPath(path) + " was refused and deleted: " +
                                       refusal});
            SetInstallStatus(installer, ProductStatus::InstallError);
            // Refused rather than Unused: Unused would send the caller on to the usual install of
            // a release that was just rejected.
            return Outcome::Refused;
        }
    }
    // An incomplete stage is no failure here: UnpackArchive gets the entries that are ready and
    // writes the rest.
    logLine(category, LogLevel::Info, staged.entries.size(), " entries of ", QuotedPath(path),
            " were unpacked during its download", staged.complete ? "" : ", the rest follows: " + staged.stopReason);
    UnpackOptions options;
    // The options hold plain pointers to `folder` and `staged`, so both must outlive the
    // UnpackArchive call.
    options.staging = &folder;
    options.prepared = &staged.entries;
    options.progress = [&installer](std::uint64_t written, std::uint64_t total) {
        // A total of 0 counts as finished instead of dividing by zero; 300 of 400 bytes give 0.75.
        installer.installProgress = total == 0 ? 1.0 : static_cast<double>(written) / static_cast<double>(total);
    };
    ArchiveFault fault;
    if (UnpackArchive(archive.get(), destination, ArchiveLimits::forDestination(destination), fault, options))
        return Outcome::Installed;
    // `failure` is filled in on this path only; for the other outcomes the caller must not read
    // it.
    failure = FailureOf(path, destination, fault);
    return Outcome::Failed;
}

} // namespace Corvane::UpdateManager
