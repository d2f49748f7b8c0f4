/*
 * Unpacks a ZIP archive into a staging tree on its own thread while the archive is still being
 * downloaded. The worker goes from local header to local header, waits for the bytes it needs, and
 * stages an entry once its header has passed the checks. A wait that is cut short leaves its cause
 * in `interruption`, which follow() turns into a stop or a rewind. When the download begins anew,
 * rewind() drops the entries whose bytes were not kept and rebuilds the totals from the rest.
 * Callers use start(), then finish(), which joins the thread before it reads `result`.
 */
#include "updatemanager/src/archive/StreamingUnpacker.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/archive/EntryContentBuffer.h"
#include "updatemanager/src/archive/EntryName.h"
#include "updatemanager/src/archive/LinkResolution.h"
#include "updatemanager/src/archive/LocalHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Corvane::UpdateManager {
namespace {

// How long one wait on the file lasts before a stop request is looked at again (cancel() also wakes it).
constexpr std::chrono::milliseconds pollInterval{100};
constexpr std::uint16_t encryptedFlag = 1;
constexpr std::uint16_t describedFlag = 8; // sizes and CRC-32 in a data descriptor after the data
// Method numbers of the ZIP format; an entry with another method ends the unpacking in
// unsettled().
constexpr int stored = 0;
constexpr int deflated = 8;
// Staged files are the updater's own until they are committed with the bits the directory gives.
constexpr mode_t stagedPermissions = 0600;

// Removes the file, or the folder when it is empty, at `elements[0..count)` below `root`, its parents walked
// without following links; nothing when it is not there.
void RemoveStaged(int root, const std::vector<std::string>& elements, std::size_t count, bool folder)
{
    // A duplicate, because the loop closes each descriptor as it steps down and `root` must stay
    // open. `count` must be at least 1.
    Platform::UniqueDescriptor parent(::dup(root));
    // For a/b/c with a count of 3 this opens a, then b, and c is unlinked in b. A parent that is
    // missing or a link empties `parent`, and nothing is removed.
    for (std::size_t i = 0; i + 1 < count && parent; ++i)
        parent.reset(::openat(parent.get(), elements[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent)
        ::unlinkat(parent.get(), elements[count - 1].c_str(), folder ? AT_REMOVEDIR : 0);
}

// An entry's content that counts the bytes unpacked, once per piece of 64 KiB, for the progress shown.
class CountingBuffer : public EntryContentBuffer
{
public:
    CountingBuffer(int archive, const ArchiveEntry& entry, WaitForBytes wait, std::atomic<std::uint64_t>& unpacked)
        : EntryContentBuffer(archive, entry, std::move(wait)), total(unpacked)
    {
    }
    // What this one entry added to the shared total, so that stage() can take it off again when
    // the entry fails.
    std::uint64_t counted() const { return own; }

protected:
    int_type underflow() override
    {
        // underflow() may also be called with characters still unread; that piece was counted when
        // it was produced and must not count twice.
        const bool fresh = gptr() == egptr();
        const int_type got = EntryContentBuffer::underflow();
        if (fresh && !traits_type::eq_int_type(got, traits_type::eof()))
        {
            // After a refill the get area holds the new piece: 150000 bytes arrive as 65536, 65536
            // and 18928.
            const auto produced = static_cast<std::uint64_t>(egptr() - eback());
            own += produced;
            total += produced;
        }
        return got;
    }

private:
    std::atomic<std::uint64_t>& total;
    std::uint64_t own = 0;
};

} // namespace

StreamingUnpacker::StreamingUnpacker(std::shared_ptr<const GrowingFile> source_, std::string archivePath_,
                                     std::string stagingTree_, ArchiveLimits limits_, std::uint64_t archiveSize_)
    : source(std::move(source_)), archivePath(std::move(archivePath_)), stagingTree(std::move(stagingTree_)),
      limits(limits_), archiveSize(archiveSize_)
{
    // Stands until the worker stops or rewinds, so finish() without start() still returns a
    // reason.
    result.stopReason = "it was not started";
}

StreamingUnpacker::~StreamingUnpacker()
{
    // The worker uses this object's members, so it has to be told to end and be joined before they
    // go; destroying a joinable std::thread would terminate the process.
    cancel();
    if (thread.joinable())
        thread.join();
}

void StreamingUnpacker::start()
{
    // Assigning to a thread that is still joinable would terminate the process, so a second call
    // does nothing, even after finish().
    if (started)
        return;
    started = true;
    thread = std::thread([this] { run(); });
}

void StreamingUnpacker::cancel()
{
    cancelled = true;
    wake();
}

// Does not cut the work short: the worker goes on until the download has ended, unless it has
// already stopped or is cancelled. `result` is written by the worker without a lock, so it is
// copied after the join.
StreamingUnpacker::Result StreamingUnpacker::finish(bool leaveTheRest)
{
    // Set before the wake, so that the worker finds the choice when it looks again.
    leavingTheRest = leaveTheRest;
    finishing = true;
    wake();
    if (thread.joinable())
        thread.join();
    return result;
}

void StreamingUnpacker::wake()
{
    {
        // Taking the mutex, if only for a moment, closes a gap: a worker that found the flags
        // unset in idle() is really waiting by the time the lock is free here, so the notification
        // below reaches it.
        const std::lock_guard<std::mutex> lock(idleMutex);
    }
    idleWake.notify_all();
    source->wakeReaders();
}

// An exception that left the thread's function would end the process, so failures while unpacking
// become a failed result. Entries staged whole before the failure are still handed over.
void StreamingUnpacker::run() noexcept
{
    try
    {
        if (open())
            follow();
    }
    catch (const std::exception& error)
    {
        stop(std::string("cannot go on unpacking: ") + error.what(), true);
    }
    catch (...)
    {
        stop("cannot go on unpacking", true);
    }
    result.generation = generation;
    for (Staged& entry : staged)
        result.entries.push_back(std::move(entry.entry));
    try
    {
        logLine(LogCategory::Install, result.failed ? LogLevel::Error : LogLevel::Info, "Unpacking while downloading ",
                archivePath, " staged ", result.entries.size(), " entries and stopped at offset ", result.stoppedAt,
                ": ", result.stopReason);
    }
    catch (...)
    {
    }
}

bool StreamingUnpacker::open()
{
    // Not blocking: a FIFO put in the archive's place would block the open until a writer comes.
    archive.reset(::open(archivePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // Saved at once, since later calls may overwrite errno.
    const std::string openError = archive ? std::string() : std::strerror(errno);
    struct stat info{};
    if (!archive || ::fstat(archive.get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        stop("cannot open the archive " + archivePath + ": " + (archive ? "it is no regular file" : openError), true);
        return false;
    }
    std::string error;
    if (!tree.open(stagingTree, error))
    {
        stop(error, true);
        return false;
    }
    stagingRoot.reset(::open(stagingTree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!stagingRoot)
    {
        stop("cannot open the staging folder " + stagingTree + ": " + std::strerror(errno), true);
        return false;
    }
    // The baseline for later checks: a different number in the source's state means the bytes read
    // so far may have been replaced.
    generation = source->state().generation;
    return true;
}

// The inner loop stages entries until something ends the run. The outer one starts over after a
// rewind, which is reached when the generation changed, either in the middle of an entry or while
// watching after a stop.
void StreamingUnpacker::follow()
{
    for (;;)
    {
        Step step = Step::Next;
        while (step == Step::Next)
            step = unpackNext();
        if (step == Step::Interrupted && interruption == Interruption::Cancelled)
        {
            stop("cancelled");
            return;
        }
        // Turned into a stop so that the reason names what was being read, kept in `reading`.
        if (step == Step::Interrupted && interruption == Interruption::Ended)
            step = stop("the archive ends inside " + reading);
        // A stop too may be undone by a new generation, until the download ended.
        if (step == Step::Stopped && !watchAfterStop())
            return;
        rewind();
    }
}

StreamingUnpacker::Step StreamingUnpacker::unpackNext()
{
    reading = "the record at offset " + std::to_string(offset);
    // Looked at between entries, and acted on once the download has ended; what is staged by then
    // stays in the result.
    if (leavingTheRest && source->state().ended)
        return stop("the rest is left to the unpack of the whole file");
    char fixed[LocalHeader::FixedSize];
    // The signature alone comes first: an archive without entries is just an end record of 22
    // bytes, and waiting for a full local header of 30 would report it as cut off.
    if (!readAt(offset, fixed, 4))
        return Step::Interrupted;
    const std::string signature(fixed, 4);
    // The first directory header, or the end record when the archive has no entries.
    if (signature == "PK\1\2" || signature == "PK\5\6")
    {
        stop("reached the archive's directory");
        // Must follow stop(), which clears the flag.
        result.complete = true;
        return Step::Stopped;
    }
    if (signature != "PK\3\4")
        return stop("no entry starts at offset " + std::to_string(offset));
    if (!readAt(offset + 4, fixed + 4, LocalHeader::FixedSize - 4))
        return Step::Interrupted;
    const LocalHeader header = LocalHeader::fromFixedFields(fixed);
    // The name takes the first nameLength bytes, the extra fields the rest.
    std::string nameAndExtra(header.nameLength + header.extraLength, '\0');
    if (!nameAndExtra.empty() && !readAt(offset + LocalHeader::FixedSize, nameAndExtra.data(), nameAndExtra.size()))
        return Step::Interrupted;
    return unpackEntry(header, nameAndExtra);
}

StreamingUnpacker::Step StreamingUnpacker::unpackEntry(const LocalHeader& header, const std::string& nameAndExtra)
{
    // A copy, so that the sizes can be replaced by those of the ZIP64 extra field while `header`
    // stays as read.
    LocalHeader sizes = header;
    const bool sizesRead = sizes.readZip64Sizes(nameAndExtra.substr(header.nameLength));
    Staged entry;
    StreamedEntry& streamed = entry.entry;
    streamed.headerOffset = offset;
    streamed.name = nameAndExtra.substr(0, header.nameLength);
    streamed.flags = header.flags;
    streamed.method = header.method;
    streamed.compressedSize = sizes.compressedSize;
    streamed.size = sizes.size;
    streamed.crc = header.crc;
    streamed.folder = !streamed.name.empty() && streamed.name.back() == '/';
    entry.elements = PathElements(streamed.name);
    reading = "the entry " + streamed.name;
    // With the header at 1000, a name of 9 bytes and extra fields of 28, the data starts at 1000 +
    // 30 + 37 = 1067; 500 compressed bytes then put `end`, and the next header, at 1567.
    const std::uint64_t dataStart = offset + LocalHeader::FixedSize + nameAndExtra.size();
    const std::string why = sizesRead ? unsettled(entry, dataStart) : "its ZIP64 sizes are missing";
    if (!why.empty())
        return stop("the entry " + streamed.name + " cannot be unpacked before the archive is whole: " + why);
    // Cannot overflow: unsettled() has made sure that the data lies within archiveSize.
    entry.end = dataStart + streamed.compressedSize;
    return stage(std::move(entry), dataStart);
}

// Gives the reason why the entry must wait for the whole archive, or an empty string when it can
// be staged now.
std::string StreamingUnpacker::unsettled(const Staged& entry, std::uint64_t dataStart) const
{
    const StreamedEntry& e = entry.entry;
    // The system would take the name only up to a zero byte.
    if (e.name.find('\0') != std::string::npos)
        return "its name holds a zero byte";
    if (!LegalEntryName(e.name, entry.elements))
        return "it leaves the destination";
    if ((e.flags & encryptedFlag) != 0)
        return "it is encrypted";
    if ((e.flags & describedFlag) != 0)
        return "its sizes and checksum follow its data";
    if (e.method != stored && e.method != deflated)
        return "it is compressed by a method other than deflate (" + std::to_string(e.method) + ")";
    if (e.method == stored && e.size != e.compressedSize && !e.folder)
        return "it is stored with two different sizes";
    // Compared by subtraction, because a huge compressedSize would wrap a sum. With archiveSize
    // 1000 and dataStart 900, 100 bytes pass and 101 do not.
    if (dataStart > archiveSize || e.compressedSize > archiveSize - dataStart)
        return "its stored data runs past the end of the archive";
    const std::uint64_t size = e.folder ? 0 : e.size;
    if (limits.expandsTooFar(size, e.compressedSize))
        return "it unpacks to " + std::to_string(size) + " bytes from " + std::to_string(e.compressedSize);
    const std::uint64_t most = limits.totalFor(archiveSize);
    // The inner minimum keeps the subtraction from going below zero: with a limit of 1000 and 900
    // unpacked, 100 bytes are left; at 1000 or more, none.
    if (size > most - std::min(unpackedTotal, most))
        return "the archive unpacks to more than " + std::to_string(most) + " bytes";
    // `staged` does not hold this entry yet, so equality already means one too many.
    if (staged.size() >= limits.maxEntries)
        return "the archive holds more than " + std::to_string(limits.maxEntries) + " entries";
    const std::string conflict = places.conflict(entry.elements, e.folder);
    return conflict.empty() ? crowdsTheDownload(entry, size) : conflict;
}

std::string StreamingUnpacker::crowdsTheDownload(const Staged& entry, std::uint64_t size) const
{
    if (!limits.room)
        return {};
    // Measured anew for each entry: the download takes room meanwhile.
    const std::optional<DiskRoom> disk = DiskRoom::ofOpen(stagingRoot.get());
    struct stat download{};
    struct stat staging{};
    if (!disk || ::fstat(archive.get(), &download) != 0 || ::fstat(stagingRoot.get(), &staging) != 0)
        return "the room on its disk cannot be measured";
    std::uint64_t takes = entry.entry.folder ? disk->forFolder() : disk->forFile(size);
    // Parent folders that no staged entry has placed will be made too. For a/b/c.txt with just a
    // placed, one folder is added, for a/b.
    for (std::size_t count = 1; count < entry.elements.size(); ++count)
        takes = SaturatedSum(takes, places.taken(entry.elements, count) ? 0 : disk->forFolder());
    // The rest of the archive and its confirmation beside it, when the download lies on the same disk.
    std::uint64_t rest = 0;
    if (download.st_dev == staging.st_dev)
    {
        const std::uint64_t whole = disk->forFile(archiveSize);
        // What the download has still to fill: a need of 1000 with 400 filled leaves 600. The
        // minimum gives zero, not a wrapped number, when more is filled than reckoned.
        rest = SaturatedSum(whole - std::min(whole, disk->filledBy(source->state().available)), disk->forFile(1));
    }
    if (SaturatedSum(takes, rest) <= disk->free)
        return {};
    return "its disk has too little room for it beside the rest of the download";
}

StreamingUnpacker::Step StreamingUnpacker::stage(Staged entry, std::uint64_t dataStart)
{
    const StreamedEntry& streamed = entry.entry;
    ArchiveEntry placed;
    placed.name = streamed.name;
    placed.elements = entry.elements;
    placed.kind = streamed.folder ? ArchiveEntry::Kind::Folder : ArchiveEntry::Kind::File;
    placed.permissions = streamed.folder ? 0755 : stagedPermissions;
    placed.size = streamed.size;
    placed.dataStart = dataStart;
    placed.compressedSize = streamed.compressedSize;
    placed.method = streamed.method;
    placed.crc = streamed.crc;
    std::uint64_t counted = 0;
    ArchiveFault fault;
    const bool made = streamed.folder ? tree.makeFolder(placed, fault) : writeFile(placed, counted, fault);
    if (made)
    {
        unpackedTotal += streamed.folder ? 0 : streamed.size;
        places.place(entry.elements, streamed.folder);
        // Moves on after success alone, so after a failure stop() reports the offset of the failed
        // entry's header.
        offset = entry.end;
        staged.push_back(std::move(entry));
    }
    else
    {
        // Takes back the progress of the partly written file; for a folder `counted` is 0.
        written -= counted;
        removeParents(entry.elements);
    }
    // What it read may be of a new generation: the entry is taken back then if its bytes are not kept.
    if (interruption != Interruption::None || !sameGeneration())
        return Step::Interrupted;
    // Reached when neither a cancel, an end nor a new generation interfered, so a failure here is
    // the entry's or the disk's own.
    return made ? Step::Next : stop("cannot unpack the entry " + placed.name + ": " + fault.reason, true);
}

bool StreamingUnpacker::writeFile(const ArchiveEntry& placed, std::uint64_t& counted, ArchiveFault& fault)
{
    // The buffer asks waitForBytes() before it reads on, so one entry may be written over many
    // waits. A false answer ends the content early, and stage() then finds the cause in
    // `interruption`.
    CountingBuffer buffer(archive.get(), placed, [this](std::uint64_t end) { return waitForBytes(end); }, written);
    std::istream content(&buffer);
    const bool made = tree.writeFile(placed, content, [&buffer] { return buffer.crcValid(); }, fault);
    counted = buffer.counted();
    return made;
}

bool StreamingUnpacker::waitForBytes(std::uint64_t end)
{
    for (;;)
    {
        // The order of the checks matters: a cancel wins over all else, a new generation makes
        // `available` meaningless for the old one, and bytes that are there count even if the
        // download has ended.
        if (cancelled.load())
        {
            interruption = Interruption::Cancelled;
            return false;
        }
        const GrowingFile::State now = source->waitFor(end, generation, pollInterval);
        if (now.generation != generation)
        {
            interruption = Interruption::Restarted;
            return false;
        }
        if (now.available >= end)
            return true;
        if (now.ended)
        {
            interruption = Interruption::Ended;
            return false;
        }
        // finish() does not shorten this pause, since the worker still needs the bytes; cancel()
        // does.
        if (now.abandoned)
            idle(false);
    }
}

bool StreamingUnpacker::readAt(std::uint64_t at, char* bytes, std::size_t count)
{
    if (!waitForBytes(at + count))
        return false;
    // pread() may return fewer bytes than asked for, so it is repeated for the remainder.
    std::size_t got = 0;
    while (got < count)
    {
        const ssize_t n = ::pread(archive.get(), bytes + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("cannot read the archive: ") + std::strerror(errno));
        // A new generation may have cut the file short under the read.
        if (n == 0 && !sameGeneration())
            return false;
        if (n == 0)
            throw std::runtime_error("the archive holds fewer bytes than its download says");
        got += static_cast<std::size_t>(n);
    }
    // Asked again after the read: the file may have been rewritten meanwhile, and the bytes would
    // be a mix of two generations.
    return sameGeneration();
}

// On a change it also records the interruption, so callers can return false straight away.
bool StreamingUnpacker::sameGeneration()
{
    if (source->state().generation == generation)
        return true;
    interruption = Interruption::Restarted;
    return false;
}

bool StreamingUnpacker::watchAfterStop()
{
    for (;;)
    {
        if (cancelled.load())
            return false;
        // Asks for an offset that no download reaches, so that arriving bytes do not satisfy the
        // wait; a restart or the end is what matters here.
        const GrowingFile::State now =
            source->waitFor(std::numeric_limits<std::uint64_t>::max(), generation, pollInterval);
        // Comes before the check for the end, so that a new generation which has already ended is
        // still unpacked.
        if (now.generation != generation)
            return true;
        if (now.ended || finishing.load())
            return false;
        if (now.abandoned)
            idle(true);
    }
}

void StreamingUnpacker::idle(bool untilFinishing)
{
    std::unique_lock<std::mutex> lock(idleMutex);
    idleWake.wait_for(lock, pollInterval,
                      [&] { return cancelled.load() || (untilFinishing && finishing.load()); });
}

void StreamingUnpacker::rewind()
{
    const GrowingFile::State now = source->state();
    // Only the latest generation tells what it kept: after several, fewer bytes may be left of the one read.
    const std::uint64_t kept = now.generation == generation + 1 ? now.kept : 0;
    generation = now.generation;
    interruption = Interruption::None;
    result = Result{};
    // Entries are staged in archive order, so their ends rise and one cut parts kept from dropped.
    // With ends at 1000, 3000 and 6000 and 5000 bytes kept, the third goes and its header is read
    // again.
    const auto firstDropped =
        std::find_if(staged.begin(), staged.end(), [kept](const Staged& entry) { return entry.end > kept; });
    // With nothing dropped, `offset` already stands behind the last staged entry.
    if (firstDropped != staged.end())
        offset = firstDropped->entry.headerOffset;
    const std::vector<Staged> dropped(std::make_move_iterator(firstDropped), std::make_move_iterator(staged.end()));
    staged.erase(firstDropped, staged.end());
    // Rebuilt from the surviving entries before the drops below, because removeParents() asks
    // `places` which folders are still needed.
    places.clear();
    unpackedTotal = 0;
    for (const Staged& entry : staged)
    {
        places.place(entry.elements, entry.entry.folder);
        unpackedTotal += entry.entry.folder ? 0 : entry.entry.size;
    }
    // Backwards, so that files go before the entry of the folder they lie in: a folder can be
    // removed only when empty.
    for (auto entry = dropped.rbegin(); entry != dropped.rend(); ++entry)
        drop(*entry);
    logLine(LogCategory::Install, LogLevel::Info, "The download of ", archivePath, " began anew keeping ", kept,
            " bytes: ", dropped.size(), " staged entries dropped, unpacking again from offset ", offset);
}

void StreamingUnpacker::drop(const Staged& entry)
{
    RemoveStaged(stagingRoot.get(), entry.elements, entry.elements.size(), entry.entry.folder);
    // Lowers the progress shown; `unpackedTotal` was already counted anew in rewind().
    written -= entry.entry.folder ? 0 : entry.entry.size;
    removeParents(entry.elements);
}

void StreamingUnpacker::removeParents(const std::vector<std::string>& elements) const
{
    // Deepest first, for a/b/c.txt a/b and then a, as a folder must be empty to go. `elements`
    // must not be empty, or the size would wrap.
    for (std::size_t count = elements.size() - 1; count > 0; --count)
    {
        if (!places.taken(elements, count))
            RemoveStaged(stagingRoot.get(), elements, count, true);
    }
}

// Returns Step::Stopped so that callers can pass it on directly. Staged entries are left alone,
// and a later rewind() clears what is recorded here.
StreamingUnpacker::Step StreamingUnpacker::stop(const std::string& reason, bool failed)
{
    result.stoppedAt = offset;
    result.stopReason = reason;
    result.failed = failed;
    result.complete = false;
    return Step::Stopped;
}

} // namespace Corvane::UpdateManager
