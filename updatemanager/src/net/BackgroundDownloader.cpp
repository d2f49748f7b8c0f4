/*
 * Downloads one file or a queue of files on a worker thread and publishes status, size and
 * progress through atomics that other threads can poll. An item with a delta is first rebuilt from
 * a base file on disk; without one, or when that falls back, it goes through PrepareFile,
 * OpenTransfer, StartDigest, ReceiveBody and Verify. A step returns an ItemEnd when the item is
 * over and nullopt when the work should go on. EndItem turns the ItemEnd into the published
 * status. A new start first stops the worker before it and waits for it.
 */
#include "updatemanager/src/net/BackgroundDownloader.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/model/FileLock.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/net/DigestingOutputBuffer.h"
#include "updatemanager/src/net/LoggedUrl.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Corvane::UpdateManager {

namespace {

constexpr std::string_view category = LogCategory::Download;

// A path in double quotes, with '"' and '&' inside preceded by '&' (the stream form of a path).
std::string quoted(const std::string& path)
{
    std::ostringstream s;
    s << boost::filesystem::path(path);
    return s.str();
}

// Whether the transfer can fetch `url`: http, https, or no scheme at all (taken as http).
bool fetchableScheme(const std::string& url)
{
    const std::size_t separator = url.find("://");
    if (separator == std::string::npos || separator == 0)
        return true;
    const std::string scheme = url.substr(0, separator);
    const bool isScheme = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0 &&
                          std::all_of(scheme.begin(), scheme.end(), [](char c) {
                              return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' ||
                                     c == '.';
                          });
    // When the first "://" stands inside a query, the text before it holds "/" or "?" and is no
    // scheme by its syntax, so the URL counts as one without a scheme. A well-formed scheme such
    // as ftp is refused.
    return !isScheme || Poco::icompare(scheme, "http") == 0 || Poco::icompare(scheme, "https") == 0;
}

std::string writeFailure(const std::string& path, const std::string& why)
{
    return "The file " + quoted(path) + " cannot be written: " + (why.empty() ? std::string("unknown error") : why) +
           ".";
}

// The reason for an installer whose size is not the one its description gives.
std::string describedSizeMismatch(const std::string& path, std::int64_t actual, std::int64_t described)
{
    return "The downloaded installer " + quoted(path) + " is " + std::to_string(actual) + " bytes, not the " +
           std::to_string(described) + " bytes its description gives.";
}

double fraction(std::int64_t part, std::int64_t whole)
{
    // An unknown whole (0) gives no progress instead of a division by zero. A part larger than the
    // whole is capped: 150 of 100 gives 1.0.
    if (whole < 1 || part < 0)
        return 0.0;
    return std::min(1.0, static_cast<double>(part) / static_cast<double>(whole));
}

} // namespace

const char* DownloadStatusName(DownloadStatus status)
{
    switch (status)
    {
    case DownloadStatus::Idle:
        return "idle";
    case DownloadStatus::Downloading:
        return "downloading";
    case DownloadStatus::Interrupted:
        return "interrupted";
    case DownloadStatus::Paused:
        return "paused";
    case DownloadStatus::Complete:
        return "complete";
    case DownloadStatus::Failed:
        return "failed";
    }
    return "<unknown>";
}

BackgroundDownloader::Data::Data(std::string url_, std::string path_, std::string checksum_, std::int64_t size_,
                                 std::int64_t downloaded_, std::string id_)
    : url(std::move(url_)), path(std::move(path_)), checksum(std::move(checksum_)), size(size_),
      downloaded(downloaded_), id(std::move(id_))
{
}

BackgroundDownloader::BackgroundDownloader()
{
    // Lets the transfer notice a stop while it waits for the server, when no chunk arrives after
    // which ReceiveBody could look at `continueFlag`.
    transfer.SetStopCheck([this] { return stopRequested.load(); });
}

BackgroundDownloader::~BackgroundDownloader()
{
    RequestStop(false);
    // The worker uses this object's members, so it must have ended before they are destroyed.
    if (worker.valid())
        worker.get();
}

// Raises both stop signals: `stopRequested` is polled during waits and by the rebuild, while the
// cleared `continueFlag` is seen by ReceiveBody after its next chunk. Without `wait` the worker
// may still be writing when this returns.
void BackgroundDownloader::RequestStop(bool wait)
{
    stopRequested.store(true);
    continueFlag.clear();
    if (wait && worker.valid())
        worker.wait();
}

void BackgroundDownloader::SetStatus(DownloadStatus next)
{
    const DownloadStatus previous = status.exchange(next);
    logLine(category, LogLevel::Debug, "Download status ", DownloadStatusName(previous), " -> ",
            DownloadStatusName(next));
}

void BackgroundDownloader::SetFailureReason(const std::string& reason)
{
    const std::lock_guard<std::mutex> guard(reasonMutex);
    failureReason = reason;
    // The full-disk item belongs to the reason it came with, so a new reason drops it. EndItem
    // therefore stores the item after the reason.
    fullDiskItem.reset();
}

std::optional<BackgroundDownloader::Data> BackgroundDownloader::GetFullDiskItem() const
{
    const std::lock_guard<std::mutex> guard(reasonMutex);
    return fullDiskItem;
}

std::string BackgroundDownloader::GetFailureReason() const
{
    const std::lock_guard<std::mutex> guard(reasonMutex);
    return failureReason;
}

void BackgroundDownloader::WaitForWorker()
{
    // This does not let a download finish: it asks for a stop and then waits.
    RequestStop(true);
}

double BackgroundDownloader::GetOverallProgress() const
{
    const std::int32_t current = index.load();
    // A negative index means a single download, or a list that is over: `progress` is then the
    // whole answer.
    if (current < 0)
        return progress.load();
    const std::int64_t whole = total.load();
    if (whole <= 0 || static_cast<std::size_t>(current) >= queue.size())
        return 0.0;
    // Weighs items by size. With sizes 100, 300 and 600, the second one half done gives (100 +
    // 150) / 1000 = 0.25.
    std::int64_t before = 0;
    for (std::int32_t i = 0; i < current; ++i)
        before += queue[static_cast<std::size_t>(i)].size;
    const double done = static_cast<double>(before) +
                        static_cast<double>(queue[static_cast<std::size_t>(current)].size) * progress.load();
    return done / static_cast<double>(whole);
}

// Starts the worker for one item, or for the queue that StartDownloads has prepared. In the second
// case `data` only sets the first progress shown: the worker takes its items from `queue`, with
// the `downloaded` values the caller gave them.
void BackgroundDownloader::StartDownload(const Data& data, bool single)
{
    WaitForWorker();
    // StartDownloads has applied the skip list by now, so a skipped id counts for one list only.
    skipList.clear();
    if (single)
    {
        index.store(-1);
        completedLocks.clear();
    }

    Data item = data;
    boost::system::error_code error;
    if (boost::filesystem::exists(item.path, error))
    {
        const std::uintmax_t onDisk = boost::filesystem::file_size(item.path, error);
        if (error)
            logLine(category, LogLevel::Error, "Error while reading file size for", item.path, " : ", error.message());
        else
            item.downloaded = static_cast<std::int64_t>(onDisk);
    }

    SetFailureReason(std::string());
    SetStatus(DownloadStatus::Idle);
    progress.store(fraction(item.downloaded, item.size));
    // Both signals are reset after the old worker has ended and before the new one starts.
    // WaitForWorker has just raised them, and left so they would pause the new download at once.
    continueFlag.test_and_set();
    stopRequested.store(false);

    // The item is captured by value, since the caller's `data` may be gone while the worker runs.
    worker = std::async(std::launch::async, [this, item, single] {
        if (single)
        {
            DownloadItem(item);
            return;
        }
        // PublishVerified moves `index` on and keeps the status at Downloading between items. A
        // paused, interrupted or failed item ends the loop through its status, with `index` still
        // pointing at it; the last verified one ends it by setting -1.
        while (index.load() != -1 &&
               (status.load() == DownloadStatus::Idle || status.load() == DownloadStatus::Downloading))
        {
            if (static_cast<std::size_t>(index.load()) >= queue.size())
            {
                // Every item was left out (or the list is over): nothing more to fetch.
                index.store(-1);
                SetStatus(DownloadStatus::Complete);
                break;
            }
            DownloadItem(queue[static_cast<std::size_t>(index.load())]);
        }
    });
}

void BackgroundDownloader::StartDownloads(const std::vector<Data>& list)
{
    // Returns before WaitForWorker, so an empty list does not disturb a running download.
    if (list.empty())
        return;
    WaitForWorker();
    completedLocks.clear();
    queue.clear();
    // Sized for the whole list but filled by position in `queue`. With A, B and C given and B
    // skipped, C's results are in slot 1 and slot 2 stays empty.
    checksums.assign(list.size(), std::string());
    extensions.assign(list.size(), std::string());
    std::int64_t sum = 0;
    for (const Data& item : list)
    {
        if (std::find(skipList.begin(), skipList.end(), item.id) != skipList.end())
            continue;
        queue.push_back(item);
        sum += item.size;
    }
    total.store(sum);
    index.store(0);
    StartDownload(list[0], false);
}

void BackgroundDownloader::StopDownload(bool wait)
{
    RequestStop(wait);
    skipList.clear();
}

// Takes effect at the next StartDownloads. StopDownload and StartDownload empty the list, so ids
// must be added after a stop and before the start.
void BackgroundDownloader::AddSkippedComponent(const std::string& id)
{
    skipList.push_back(id);
}

std::vector<std::shared_ptr<FileLock>> BackgroundDownloader::TakeLocks()
{
    // In a list, the locks of items already verified are held back until the last one is done.
    // EndItem adds a lock before Complete is published, so whoever sees that status finds them
    // all.
    if (status.load() != DownloadStatus::Complete)
        return {};
    // The locks move to the caller, and a second call gets none.
    return std::exchange(completedLocks, {});
}

DownloadStatus BackgroundDownloader::ErrorStatus() const
{
    // Uses the same bound as PrepareFile: with ResumeOverlap bytes or fewer there is nothing to
    // resume, so the item has failed; from one byte more it counts as interrupted and can go on
    // later.
    return size.load() < ResumeOverlap + 1 ? DownloadStatus::Failed : DownloadStatus::Interrupted;
}

// Closes the buffer, so nothing can be written through it afterwards. `size` then becomes the
// file's real length; if that cannot be read, the old value stays and the flush still counts as
// done.
bool BackgroundDownloader::FlushItem(const Data& data, DescriptorFileBuffer& fileBuffer)
{
    if (!fileBuffer.close())
    {
        logLine(category, LogLevel::Error, "Error while writing ", data.path, " : ", fileBuffer.writeError());
        return false;
    }
    boost::system::error_code error;
    const std::uintmax_t onDisk = boost::filesystem::file_size(data.path, error);
    if (!error)
        size.store(static_cast<std::int64_t>(onDisk));
    return true;
}

std::string BackgroundDownloader::TransferReason(const Data& data) const
{
    const std::string reason = transfer.GetFailureReason();
    if (!reason.empty())
        return reason;
    return "The download of " + LoggedUrl(data.url) + " broke off after " + std::to_string(size.load()) + " bytes.";
}

// The item's file, locked against other updaters while it is written, checked or removed. With a checksum to
// check, the body is digested as it is written, after the part of the file kept from before (read once):
// the check then needs no second reading of the file.
struct BackgroundDownloader::ItemFile
{
    // Shared, because EndItem keeps the lock of a verified file in `completedLocks` after this
    // struct is gone.
    std::shared_ptr<FileLock> lock = std::make_shared<FileLock>();
    DescriptorFileBuffer buffer;
    DigestingOutputBuffer digesting{buffer};
    // Bytes pass from `out` through `digesting` into `buffer`. Each refers to the member above it,
    // so the order of declaration matters.
    std::ostream out{&digesting};
};

void BackgroundDownloader::DownloadItem(const Data& data)
{
    logLine(category, LogLevel::Notice, "Download start ", LoggedUrl(data.url));
    logLine(category, LogLevel::Info, "Download -> ", quoted(data.path), " (expected size: ", data.size,
            ", checksum: ", data.checksum);
    auto file = std::make_unique<ItemFile>();
    // Tested before any lock is taken, so a refused URL leaves no empty file behind.
    if (!fetchableScheme(data.url))
    {
        logLine(category, LogLevel::Error, "Download of ", LoggedUrl(data.url),
                " failed: only http and https URLs can be downloaded");
        EndItem(data, *file, {DownloadStatus::Failed,
                              "The download of " + LoggedUrl(data.url) + " failed: only http and https URLs can be "
                              "downloaded.", false, false});
        return;
    }
    ItemEnd end;
    Data whole = data;
    try
    {
        if (data.delta)
        {
            if (const std::optional<ItemEnd> made = RunDifferential(data, *file))
            {
                EndItem(data, *file, *made);
                return;
            }
            // The file holds a checked start of the installer (or nothing): the download goes on from there.
            file = std::make_unique<ItemFile>();
            boost::system::error_code error;
            const std::uintmax_t onDisk = boost::filesystem::file_size(data.path, error);
            // PrepareFile resumes only when `downloaded` equals the size on disk. Without this
            // update it would empty the file and lose the chunks already checked.
            whole.downloaded = error ? 0 : static_cast<std::int64_t>(onDisk);
        }
        end = RunItem(whole, *file);
    }
    catch (const std::exception& error)
    {
        // For a Poco exception, what() gives only the name of its class; displayText() adds the
        // message.
        const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
        const std::string text = poco != nullptr ? poco->displayText() : std::string(error.what());
        logLine(category, LogLevel::Error, "Error while downloading ", LoggedUrl(data.url), " to ", data.path, " : ",
                text);
        // The last flag leaves the choice to ErrorStatus: an exception late in a large download
        // ends as Interrupted, so what was fetched can be resumed.
        end = {DownloadStatus::Failed,
               "The download of " + LoggedUrl(data.url) + " to " + quoted(data.path) + " failed: " + text + ".", true,
               true};
    }
    EndItem(whole, *file, end);
}

// Builds the new installer from chunks of the base file and ranges fetched from the server. The
// result nullopt asks DownloadItem for the ordinary download; a pause, an interruption or a write
// failure ends the item here.
std::optional<BackgroundDownloader::ItemEnd> BackgroundDownloader::RunDifferential(const Data& data, ItemFile& file)
{
    SetStatus(DownloadStatus::Downloading);
    const auto startTime = std::chrono::steady_clock::now();
    DifferentialSource& source = *data.delta;
    const auto stopped = [this] { return stopRequested.load(); };
    // The result is put together from two sources and is accepted by its size and MD5, so both
    // must be known beforehand.
    if (data.size <= 0 || data.checksum.empty())
        return FallBack(data, "the installer's size or checksum is not known");
    std::string why;
    // A stop also makes this call fail, so it is told apart from a real failure. Nothing has been
    // opened yet, hence no flush.
    if (!source.readMaps(transfer, static_cast<std::uint64_t>(data.size), stopped, why))
        return stopped() ? std::optional<ItemEnd>(ItemEnd{DownloadStatus::Paused, std::string(), false, false})
                         : FallBack(data, why);
    // The descriptor stays open for the whole run: the size is checked on the same file the chunks
    // are then copied from, even if the path is replaced meanwhile.
    const Platform::UniqueDescriptor base(::open(source.basePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info = {};
    if (base.get() < 0 || ::fstat(base.get(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) != source.base->fileSize)
        return FallBack(data, "the base installer changed on disk (its size is not the one its map gives)");
    std::size_t from = 0;
    if (auto end = OpenForRebuild(data, file, from))
        return end;
    const RebuildPlan plan = RebuildPlan::make(*source.base, *source.wanted, from);
    logLine(category, LogLevel::Info, "Differential download of ", LoggedUrl(data.url), ": ", plan.fetchBytes,
            " bytes to fetch in ", plan.fetches.size(), " ranges, ", plan.copyBytes, " bytes to copy from ",
            quoted(source.basePath), from > 0 ? ", the file's first " + std::to_string(from) + " chunks kept" : "");
    std::int64_t published = size.load();
    DifferentialDownload run(transfer, data.url, *source.wanted, plan, base.get(), file.out, from,
                             {stopped, [&](std::uint64_t made) {
                                  size.store(static_cast<std::int64_t>(made));
                                  progress.store(fraction(static_cast<std::int64_t>(made), data.size));
                                  // A reader of the growing file hears of new bytes at most once
                                  // per PublishStep, after they have been flushed and only while
                                  // no write has failed.
                                  if (data.growing && size.load() >= published + PublishStep)
                                  {
                                      file.out.flush();
                                      if (file.buffer.writeError().empty())
                                          data.growing->grew(made);
                                      published = size.load();
                                  }
                              }});
    const DifferentialDownload::Outcome outcome = run.run();
    return EndDifferential(data, file, run, outcome, startTime);
}

std::optional<BackgroundDownloader::ItemEnd> BackgroundDownloader::OpenForRebuild(const Data& data, ItemFile& file,
                                                                                 std::size_t& from)
{
    // Locked before the prefix is read, so that no other updater changes the file between the
    // check and the writing.
    const FileLock::Result locked = file.lock->Acquire(data.path, true);
    if (locked == FileLock::Result::Busy)
        return ItemEnd{DownloadStatus::Interrupted,
                       "The file " + quoted(data.path) + " is being downloaded by another updater.", false, false};
    if (locked != FileLock::Result::Locked)
        return ItemEnd{DownloadStatus::Failed, writeFailure(data.path, file.lock->GetError()), false, false};
    // What the file holds already, as far as it is the new installer's, stays and is digested once.
    file.digesting.digestFromHere(true);
    const BlockMap& wanted = *data.delta->wanted;
    from = data.delta->verifiedPrefix(data.path, file.digesting.digest());
    // `from` is the number of chunks kept. With chunks at 0, 65536 and 131072 and two kept,
    // writing starts at 131072. When all are kept there is no next chunk, and the file's full size
    // is taken.
    const std::uint64_t offset = from < wanted.chunks.size() ? wanted.chunks[from].offset : wanted.fileSize;
    if (!file.buffer.open(data.path))
        return ItemEnd{DownloadStatus::Failed, writeFailure(data.path, std::strerror(errno)), false, false};
    file.out.seekp(static_cast<std::streamoff>(offset));
    // Cuts at the position just sought, so old bytes behind the kept chunks cannot end up in the
    // new file.
    if (!file.buffer.truncateHere())
        return ItemEnd{DownloadStatus::Failed, writeFailure(data.path, file.buffer.writeError()), true, false};
    size.store(static_cast<std::int64_t>(offset));
    // Verify compares the file with this value, which OpenTransfer sets on the ordinary path.
    expectedSize.store(data.size);
    progress.store(fraction(static_cast<std::int64_t>(offset), data.size));
    // The query is cut off first: "setup.dmg?x=1" gives ".dmg".
    const std::string urlExtension = boost::filesystem::path(data.url.substr(0, data.url.find_first_of("?#")))
                                         .extension()
                                         .string();
    if (index.load() < 0)
        extension = urlExtension;
    else if (static_cast<std::size_t>(index.load()) < extensions.size())
        extensions[static_cast<std::size_t>(index.load())] = urlExtension;
    if (data.growing)
        data.growing->restart(offset);
    return std::nullopt;
}

std::optional<BackgroundDownloader::ItemEnd> BackgroundDownloader::EndDifferential(
    const Data& data, ItemFile& file, const DifferentialDownload& run, const DifferentialDownload::Outcome& outcome,
    std::chrono::steady_clock::time_point startTime)
{
    using Ending = DifferentialDownload::Ending;
    // Paused and interrupted files are flushed and kept, so that the next attempt can take up
    // their checked chunks through verifiedPrefix.
    if (outcome.ending == Ending::Paused)
        return ItemEnd{DownloadStatus::Paused, std::string(), true, false};
    if (outcome.ending == Ending::Interrupted)
    {
        logLine(category, LogLevel::Warning, "Differential download interrupted: ", outcome.reason);
        return ItemEnd{DownloadStatus::Interrupted, outcome.reason.empty() ? TransferReason(data) : outcome.reason,
                       true, false};
    }
    // Closed before a fall-back too, as the full download goes on from the size it finds on disk.
    const bool flushed = FlushItem(data, file.buffer);
    if (outcome.ending == Ending::WriteFailed || !flushed)
        return ItemEnd{DownloadStatus::Failed, writeFailure(data.path, file.buffer.writeError()), false, false};
    if (outcome.ending == Ending::FallBack)
    {
        // Let go here, because DownloadItem goes on with a new ItemFile that takes the lock for
        // itself.
        file.lock->Release();
        return FallBack(data, outcome.reason);
    }
    const Md5Digest& md5 = file.digesting.digest();
    // A wrong result costs a full download, not the item. The file is removed first: its size
    // could match what is expected, and resuming it would keep the wrong bytes. DownloadItem then
    // finds no file and starts from 0.
    if (md5.count() != data.size || md5.hex() != data.checksum)
    {
        boost::system::error_code ignored;
        boost::filesystem::remove(data.path, ignored);
        file.lock->Release();
        return FallBack(data, "the installer made from the base does not have the MD5 its description gives");
    }
    if (data.growing)
        data.growing->ended(static_cast<std::uint64_t>(size.load()));
    // The map's bytes count as fetched, so the logged share covers what the differential way cost
    // in all: 5 MB of 100 MB shows as 5.00 %.
    const std::uint64_t fetched = run.fetchedBytes() + data.delta->mapBytesFetched;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime);
    char share[32];
    std::snprintf(share, sizeof share, "%.2f", 100.0 * static_cast<double>(fetched) / static_cast<double>(data.size));
    logLine(category, LogLevel::Notice, "Differential download complete (", quoted(data.path), ") ", elapsed.count(),
            " ms: ", fetched, " of ", data.size, " bytes fetched (", share, " %, the block map's ",
            data.delta->mapBytesFetched, " bytes included) in ", run.requests(), " range requests, ",
            run.copiedBytes(), " bytes copied from the base");
    return Verify(data, file);
}

std::optional<BackgroundDownloader::ItemEnd> BackgroundDownloader::FallBack(const Data& data, const std::string& why)
{
    logLine(category, LogLevel::Warning, "Differential download of ", LoggedUrl(data.url),
            " falls back to the full download: ", why);
    return std::nullopt;
}

BackgroundDownloader::ItemEnd BackgroundDownloader::RunItem(const Data& data, ItemFile& file)
{
    // The URL goes to the transfer as the server wrote it: the transfer encodes it, once, and takes a URL
    // without a scheme as http.
    const std::string& requestUrl = data.url;

    SetStatus(DownloadStatus::Downloading);
    const auto startTime = std::chrono::steady_clock::now();
    std::int64_t resumeFrom = 0;
    if (auto end = PrepareFile(data, file, resumeFrom))
        return *end;
    if (auto end = OpenTransfer(data, file, requestUrl, resumeFrom))
        return *end;
    // Must follow OpenTransfer: only the answer tells whether the body starts at the resume point
    // or at 0, and so which bytes of the file to digest first.
    StartDigest(data, file);
    if (auto end = ReceiveBody(data, file))
        return *end;
    // Bytes still in the buffer would make the file look too short to Verify, which asks the disk
    // for its size.
    if (!FlushItem(data, file.buffer))
        return {DownloadStatus::Failed, writeFailure(data.path, file.buffer.writeError()), false, false};
    if (data.growing)
        data.growing->ended(static_cast<std::uint64_t>(size.load()));

    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime);
    logLine(category, LogLevel::Notice, "Download complete (", quoted(data.path), ") ", elapsed.count(), " ms");
    return Verify(data, file);
}

std::optional<BackgroundDownloader::ItemEnd> BackgroundDownloader::PrepareFile(const Data& data, ItemFile& file,
                                                                              std::int64_t& resumeFrom)
{
    const FileLock::Result locked = file.lock->Acquire(data.path, true);
    if (locked == FileLock::Result::Busy)
    {
        logLine(category, LogLevel::Warning, "Download of ", quoted(data.path),
                " left to the other process that holds its lock");
        return ItemEnd{DownloadStatus::Interrupted,
                       "The file " + quoted(data.path) + " is being downloaded by another updater.", false, false};
    }
    if (locked != FileLock::Result::Locked)
    {
        // With a size of 0, ErrorStatus gives Failed, whatever an earlier item left in `size`.
        size.store(0);
        logLine(category, LogLevel::Error, "Error while downloading ", LoggedUrl(data.url), " to ", data.path, " : ",
                "cannot open the file for writing");
        return ItemEnd{DownloadStatus::Failed, writeFailure(data.path, file.lock->GetError()), true, true};
    }

    // The file exists now (created empty when there was none).
    const auto onDisk = static_cast<std::int64_t>(boost::filesystem::file_size(data.path));
    const bool longerThanDescribed = data.size > 0 && onDisk > data.size;
    if (longerThanDescribed)
        logLine(category, LogLevel::Warning, "The partial file ", quoted(data.path), " is ", onDisk,
                " bytes, more than the ", data.size, " its description gives: fetched again from its start");
    // A length other than the one recorded means that the contents are not what the caller
    // believes, so none of them are kept. A described size of 0 is unknown and rules nothing out.
    if (data.downloaded != onDisk || longerThanDescribed)
    {
        // Fetched whole again, into the same (locked) file.
        if (!file.lock->Truncate())
            throw std::runtime_error("cannot empty the file: " + file.lock->GetError());
    }
    else if (onDisk >= ResumeOverlap + 1)
    {
        // The last ResumeOverlap bytes are fetched again and written over. The bound above keeps
        // the start at 1 or more; a shorter file is fetched from 0.
        resumeFrom = onDisk - ResumeOverlap;
    }
    progress.store(fraction(data.downloaded, data.size));
    size.store(resumeFrom);
    if (!file.buffer.open(data.path))
    {
        // Taken before the logging below, which may change errno.
        const std::string why = std::strerror(errno);
        logLine(category, LogLevel::Error, "Error while downloading ", LoggedUrl(data.url), " to ", data.path, " : ",
                "cannot open the file for writing");
        return ItemEnd{DownloadStatus::Failed, writeFailure(data.path, why), true, true};
    }
    file.out.seekp(resumeFrom);
    return std::nullopt;
}

std::optional<BackgroundDownloader::ItemEnd> BackgroundDownloader::OpenTransfer(const Data& data, ItemFile& file,
                                                                               const std::string& url,
                                                                               std::int64_t resumeFrom)
{
    transfer.SetStart(resumeFrom);
    transfer.OpenRequest(url, HttpTransfer::Headers());
    if (transfer.IsOk() && transfer.GetStart() != resumeFrom)
    {
        // The server sent the whole resource instead of the range: it replaces the file from its start.
        size.store(0);
        file.out.seekp(0);
        // Cut to nothing, as the old file may be longer than the new body and its tail would
        // remain.
        if (!file.buffer.truncateHere())
        {
            transfer.CloseConnection();
            logLine(category, LogLevel::Error, "Error while writing ", data.path, " : ", file.buffer.writeError());
            return ItemEnd{DownloadStatus::Failed, writeFailure(data.path, file.buffer.writeError()), false, false};
        }
    }
    expectedSize.store(transfer.GetExpectedSize());
    if (transfer.IsOk())
    {
        // What lies before the body's first byte stays; the rest is written anew.
        if (data.growing)
            data.growing->restart(static_cast<std::uint64_t>(transfer.GetStart()));
        return std::nullopt;
    }
    // A stop during the wait also shows as a failed connection. It is tested first, or the user's
    // pause would be reported as an interruption.
    if (transfer.GetStatus() == TransferStatus::ConnectionFailed && stopRequested.load())
        return ItemEnd{DownloadStatus::Paused, std::string(), true, false}; // stopped while waiting for the answer
    if (transfer.GetStatus() == TransferStatus::ConnectionFailed)
    {
        logLine(category, LogLevel::Warning, "Download connection failed");
        return ItemEnd{DownloadStatus::Interrupted, TransferReason(data), true, false};
    }
    logLine(category, LogLevel::Warning, "Download unknown error (size: ", size.load(), ")");
    return ItemEnd{DownloadStatus::Failed, TransferReason(data), true, true};
}

void BackgroundDownloader::StartDigest(const Data& data, ItemFile& file)
{
    if (!data.checksum.empty())
    {
        // What the file holds before the body's first byte (nothing when the whole resource follows).
        file.digesting.digestFromHere(true);
        // Brings the digest level with the file before new bytes arrive; with a start of 0 it
        // reads nothing. If the kept part cannot be read, digesting is switched off and
        // ChecksumMatches reads the finished file instead.
        if (!file.digesting.digest().updateFromFile(data.path, transfer.GetStart()))
            file.digesting.digestFromHere(false);
    }
    const std::int32_t current = index.load();
    if (current < 0)
        extension = transfer.GetExtension();
    else if (static_cast<std::size_t>(current) < extensions.size())
        extensions[static_cast<std::size_t>(current)] = transfer.GetExtension();
    progress.store(transfer.GetProgress());
}

std::optional<BackgroundDownloader::ItemEnd> BackgroundDownloader::ReceiveBody(const Data& data, ItemFile& file)
{
    // GetWritten counts from the start of the file, so on a resumed download the first step is
    // measured from the resume point.
    std::int64_t published = transfer.GetStart();
    while (!transfer.BodyEnded())
    {
        if (transfer.ReadChunk(file.out) > 0)
        {
            if (transfer.GetWritten() < 0)
            {
                // The file cannot take the body: no use fetching the rest of it.
                transfer.CloseConnection();
                // Closing the buffer brings out the write error that the message below quotes.
                FlushItem(data, file.buffer);
                if (file.buffer.writeError().empty())
                    logLine(category, LogLevel::Error, "Error while writing ", data.path, " : unknown error");
                return ItemEnd{DownloadStatus::Failed, writeFailure(data.path, file.buffer.writeError()), false,
                               false};
            }
            // Tested after each chunk, so the file passes its described size by one chunk at most.
            // A size of 0 switches the test off.
            if (data.size > 0 && transfer.GetWritten() > data.size)
                return PastDescribedSize(data, file);
            progress.store(transfer.GetProgress());
            size.store(transfer.GetWritten());
            if (data.growing && transfer.GetWritten() >= published + PublishStep)
                published = Publish(data, file);
            // The flag is clear only after RequestStop, and the test sets it again. The chunk has
            // been handed on by then, so a pause loses nothing that was received.
            if (!continueFlag.test_and_set())
                return ItemEnd{DownloadStatus::Paused, std::string(), true, false};
        }
        else if (stopRequested.load())
        {
            // Stopped while the server kept silent.
            return ItemEnd{DownloadStatus::Paused, std::string(), true, false};
        }
        else
        {
            logLine(category, LogLevel::Warning, "Download probably interrupted");
            return ItemEnd{DownloadStatus::Interrupted, TransferReason(data), true, false};
        }
    }
    return EndOfBody(data);
}

BackgroundDownloader::ItemEnd BackgroundDownloader::PastDescribedSize(const Data& data, ItemFile& file)
{
    // The rest of the answer is not fetched: a server that sends more than described fills no disk.
    transfer.CloseConnection();
    const std::int64_t written = transfer.GetWritten();
    logLine(category, LogLevel::Error, "Download of ", LoggedUrl(data.url), " stopped: ", data.path, " has ", written,
            " bytes while its description gives ", data.size);
    // Closes the file before Discard removes it.
    FlushItem(data, file.buffer);
    return Discard(data, "The downloaded installer " + quoted(data.path) + " grew to " + std::to_string(written) +
                             " bytes, past the " + std::to_string(data.size) + " bytes its description gives.");
}

std::int64_t BackgroundDownloader::Publish(const Data& data, ItemFile& file)
{
    // Only bytes that reached the file count: the stream's buffers are emptied first.
    file.out.flush();
    const std::int64_t written = transfer.GetWritten();
    if (file.buffer.writeError().empty() && written > 0)
        data.growing->grew(static_cast<std::uint64_t>(written));
    // Returned even when nothing was announced, so the next try comes a full step later and not
    // after every chunk.
    return written;
}

std::optional<BackgroundDownloader::ItemEnd> BackgroundDownloader::EndOfBody(const Data& data)
{
    const TransferStatus ended = transfer.GetStatus();
    // A body that arrived whole is verified even if a stop came at the last moment; only an
    // unfinished one becomes a pause.
    if (ended != TransferStatus::BodyComplete && stopRequested.load())
        return ItemEnd{DownloadStatus::Paused, std::string(), true, false};
    if (ended == TransferStatus::BodyInterrupted)
    {
        logLine(category, LogLevel::Warning, "Download in progress, connection interrupted");
        return ItemEnd{DownloadStatus::Interrupted, TransferReason(data), true, false};
    }
    if (ended != TransferStatus::BodyComplete)
    {
        logLine(category, LogLevel::Warning, "Download in progress, error (size: ", size.load(), ")");
        return ItemEnd{DownloadStatus::Failed, TransferReason(data), true, true};
    }
    return std::nullopt;
}

BackgroundDownloader::ItemEnd BackgroundDownloader::Verify(const Data& data, ItemFile& file)
{
    namespace fs = boost::filesystem;
    std::string reason;
    const std::int64_t expected = expectedSize.load();
    // An answer without a usable length is only logged: the described size and the checksum then
    // decide.
    if (expected < 1)
    {
        logLine(category, LogLevel::Error, "Invalid expected size for ", data.path, " (", expected, ")");
    }
    else
    {
        size.store(static_cast<std::int64_t>(fs::file_size(data.path)));
        if (size.load() != expected)
        {
            logLine(category, LogLevel::Error, "The size of ", data.path, " is ", size.load(), " while ", expected,
                    " is expected");
            reason = "The download of " + LoggedUrl(data.url) + " is " + std::to_string(size.load()) +
                     " bytes long where " + std::to_string(expected) + " were announced.";
        }
    }
    if (reason.empty() && data.size > 0)
    {
        const auto onDisk = static_cast<std::int64_t>(fs::file_size(data.path));
        if (onDisk != data.size)
        {
            logLine(category, LogLevel::Error, "The size of ", data.path, " is ", onDisk,
                    " while its description gives ", data.size);
            reason = describedSizeMismatch(data.path, onDisk, data.size);
        }
    }
    if (reason.empty() && ChecksumMatches(data, file))
        return ItemEnd{DownloadStatus::Complete, std::string(), false, false};
    if (reason.empty())
        reason = "The download of " + LoggedUrl(data.url) + " did not match its checksum.";
    return Discard(data, reason);
}

BackgroundDownloader::ItemEnd BackgroundDownloader::Discard(const Data& data, const std::string& reason)
{
    namespace fs = boost::filesystem;
    if (fs::exists(data.path))
    {
        logLine(category, LogLevel::Notice, "Download failed, remove file ", quoted(data.path));
        fs::remove(data.path);
    }
    // Failed is set outright and not through ErrorStatus: `size` may still be large, which would
    // give Interrupted, but no file is left to resume.
    return ItemEnd{DownloadStatus::Failed, reason, false, false};
}

bool BackgroundDownloader::ChecksumMatches(const Data& data, ItemFile& file)
{
    const std::int32_t current = index.load();
    std::string* computed = &checksum;
    if (current >= 0)
        computed = static_cast<std::size_t>(current) < checksums.size() ? &checksums[static_cast<std::size_t>(current)]
                                                                        : nullptr;
    // Emptied first, so an item without a checksum does not show the one computed for an earlier
    // download.
    if (computed != nullptr)
        computed->clear();
    if (data.checksum.empty())
    {
        logLine(category, LogLevel::Warning, "No expected checksum for ", data.path, ". Can't verify download.");
        return true;
    }
    // The digest made while writing, when the file holds exactly what it was fed; else the file's.
    boost::system::error_code ec;
    const auto length = static_cast<std::int64_t>(boost::filesystem::file_size(data.path, ec));
    // The digest made on the way is used only if it covers exactly as many bytes as the file has;
    // a gap, or digesting switched off, leads to a fresh reading.
    const bool digestedWhole = file.digesting.digesting() && !ec && file.digesting.digest().count() == length;
    const std::string md5 = digestedWhole ? file.digesting.digest().hex() : FileMd5(data.path);
    if (computed != nullptr)
        *computed = md5;
    logLine(category, LogLevel::Debug, "Checksum : '", md5, "'. Expected: '", data.checksum, "'");
    // An exact comparison of text: hex() writes lower case, so the expected checksum must do so
    // too.
    if (md5 == data.checksum)
        return true;
    logLine(category, LogLevel::Error, "Bad checksum for ", data.path);
    return false;
}

// Every end of an item goes through here, in this order: the written bytes are put on disk (`size` then
// being the file's size), the reason is stored, the lock is released (or, for a verified file, kept for its
// install), and only then is the status published. Whoever sees the status (the manager polls it from
// another thread, and may start the next download at once) then finds the file as the status says and free
// for the next updater, and the reason already there.
void BackgroundDownloader::EndItem(const Data& data, ItemFile& file, ItemEnd end)
{
    // ErrorStatus judges by the `size` reached during the transfer, before the flush below
    // replaces it with the size on disk.
    DownloadStatus next = end.byError ? ErrorStatus() : end.status;
    // A failed flush overrides a pause or an interruption, as the file then lacks bytes that were
    // counted.
    if (end.flush && !FlushItem(data, file.buffer))
    {
        next = DownloadStatus::Failed;
        end.reason = writeFailure(data.path, file.buffer.writeError());
    }
    if (next == DownloadStatus::Paused)
        logLine(category, LogLevel::Warning, "Download paused (progress: ", progress.load(), ", size: ", size.load(),
                ")");
    const bool failed = next == DownloadStatus::Failed || next == DownloadStatus::Interrupted;
    SetFailureReason(failed ? end.reason : std::string());
    // Comes after SetFailureReason, which clears this item.
    if (next == DownloadStatus::Failed && file.buffer.diskFull())
    {
        const std::lock_guard<std::mutex> guard(reasonMutex);
        fullDiskItem = data;
    }
    if (next == DownloadStatus::Complete)
    {
        // The lock is not released for a verified file: it waits here for TakeLocks or the next
        // start.
        completedLocks.push_back(file.lock);
        PublishVerified();
        return;
    }
    file.lock->Release();
    if (data.growing)
        data.growing->abandon();
    SetStatus(next);
}

void BackgroundDownloader::PublishVerified()
{
    const std::int32_t current = index.load();
    // In a queue of three, the items at 0 and 1 move `index` on and the status stays at
    // Downloading, so a poller sees no Complete in between. After the item at 2, `index` becomes
    // -1 first and Complete follows, which ends the worker's loop.
    if (current >= 0 && static_cast<std::size_t>(current) + 1 < queue.size())
    {
        SetStatus(DownloadStatus::Downloading);
        index.store(current + 1);
        return;
    }
    if (current >= 0)
        index.store(-1);
    SetStatus(DownloadStatus::Complete);
}

} // namespace Corvane::UpdateManager
