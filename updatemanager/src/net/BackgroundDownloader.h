#pragma once

#include "updatemanager/src/model/FileLock.h"
#include "updatemanager/src/model/GrowingFile.h"
#include "updatemanager/src/net/DifferentialDownload.h"
#include "updatemanager/src/net/DifferentialSource.h"
#include "updatemanager/src/net/DownloadStatus.h"
#include "updatemanager/src/net/HttpTransfer.h"
#include "updatemanager/src/net/DescriptorFileBuffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// Downloads, on a worker thread of its own, one file or a list of files into given paths, resuming partial
// files with byte ranges, then checks each file's size (against the answer's length and the size its
// description gives) and MD5 checksum. A file that grows past its described size is stopped there and failed,
// and a partial file already longer than that is fetched again from its start. The controlling thread starts
// and stops it and polls its state; the worker writes only the downloader's own state.
class BackgroundDownloader
{
public:
    // One item to download.
    struct Data
    {
        std::string url;
        std::string path;
        std::string checksum;       // expected lower-case hexadecimal MD5; empty means no check
        std::int64_t size = 0;       // expected size from the product description; 0 means none is known
        std::int64_t downloaded = 0; // bytes the caller believes are already in `path`
        std::string id;              // used only by the skip list; empty for single downloads
        // Told how far the file holds its final bytes as they are written, so that a reader can follow the
        // download (see GrowingFile); may be null.
        std::shared_ptr<GrowingFile> growing;
        // When set, the file is first made from an earlier installer and byte ranges (DifferentialDownload);
        // whatever keeps that from working falls back to the download of the whole file, with one log line.
        std::shared_ptr<DifferentialSource> delta;

        Data() = default;
        Data(std::string url, std::string path, std::string checksum, std::int64_t size, std::int64_t downloaded,
             std::string id);
    };

    // Partial files at least this long are resumed; shorter ones are fetched again from the start, and an
    // error with fewer bytes on disk fails the download instead of interrupting it.
    static constexpr std::int64_t ResumeOverlap = 32768;
    // A follower of the download (Data::growing) is told of the bytes written every this many bytes.
    static constexpr std::int64_t PublishStep = 512 * 1024;

    BackgroundDownloader();
    // Asks the worker to stop and waits for it; a worker that ended with an exception ends the process.
    ~BackgroundDownloader();
    BackgroundDownloader(const BackgroundDownloader&) = delete;
    BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

    // Downloads `data` alone when `single`; otherwise continues the list at `index` (`data` then serves
    // only the first progress figure). Waits for a previous worker to end, never for the transfer. An item
    // whose URL names a scheme other than http or https fails; an item whose file another process holds
    // locked (FileLock) is left alone and ends interrupted.
    void StartDownload(const Data& data, bool single);
    // Replaces the list (leaving out the ids of the skip list) and starts at its first item.
    void StartDownloads(const std::vector<Data>& list);
    // Asks the worker to pause after its current chunk; waits for it when `wait`. Empties the skip list.
    void StopDownload(bool wait);
    void AddSkippedComponent(const std::string& id);

    // Readers, from any thread.
    DownloadStatus GetStatus() const { return status.load(); }
    double GetProgress() const { return progress.load(); }
    std::int32_t GetIndex() const { return index.load(); }
    std::int64_t GetTotal() const { return total.load(); }
    std::int64_t GetSize() const { return size.load(); }
    std::int64_t GetExpectedSize() const { return expectedSize.load(); }
    // The fraction of the whole list (or of the single file) downloaded so far.
    double GetOverallProgress() const;
    const std::vector<Data>& GetQueue() const { return queue; }
    // Valid once the status is Complete.
    const std::string& GetChecksum() const { return checksum; }
    // Why the worker ended Failed or Interrupted, in one sentence a user can act on; empty after any other
    // ending and while it runs.
    std::string GetFailureReason() const;
    // When the worker ended Failed because the disk (or the user's quota on it) was full as it wrote an
    // item's file: that item; nothing after any other ending and while it runs.
    std::optional<Data> GetFullDiskItem() const;
    const std::vector<std::string>& GetChecksums() const { return checksums; }
    const std::string& GetExtension() const { return extension; }
    const std::vector<std::string>& GetExtensions() const { return extensions; }
    // Once the status is Complete: hands over the locks of the files that the last start completed, which
    // the downloader keeps from the end of each file's download so that no other updater can rewrite or
    // delete it before it is installed. Locks not taken go at the next start or with the downloader.
    std::vector<std::shared_ptr<FileLock>> TakeLocks();

private:
    // The file of the item being downloaded, its lock and the stream that writes (and digests) it.
    struct ItemFile;
    // How an item ends: its status (or, with `byError`, Interrupted or Failed by how much is on disk), the
    // reason when it fails, and whether its written bytes must still be put on disk.
    struct ItemEnd
    {
        DownloadStatus status = DownloadStatus::Failed;
        std::string reason;
        bool flush = true;
        bool byError = false;
    };

    void SetStatus(DownloadStatus next);
    void SetFailureReason(const std::string& reason);
    // Asks the worker to stop (it ends the current item paused) and, with `wait`, waits for it.
    void RequestStop(bool wait);
    void WaitForWorker();
    void DownloadItem(const Data& data);
    // The differential way to make an item: its end, or nothing when the item must be downloaded whole
    // (the reason logged); the file then holds a checked start of the installer, which that download keeps.
    std::optional<ItemEnd> RunDifferential(const Data& data, ItemFile& file);
    // Locks the file and opens it for writing from the first chunk it does not hold already (`from`).
    std::optional<ItemEnd> OpenForRebuild(const Data& data, ItemFile& file, std::size_t& from);
    std::optional<ItemEnd> EndDifferential(const Data& data, ItemFile& file, const DifferentialDownload& run,
                                           const DifferentialDownload::Outcome& outcome,
                                           std::chrono::steady_clock::time_point startTime);
    // Logs why the item falls back to its full download; nothing.
    std::optional<ItemEnd> FallBack(const Data& data, const std::string& why);
    // The steps of one item; each gives its end when the item ends there.
    ItemEnd RunItem(const Data& data, ItemFile& file);
    std::optional<ItemEnd> PrepareFile(const Data& data, ItemFile& file, std::int64_t& resumeFrom);
    std::optional<ItemEnd> OpenTransfer(const Data& data, ItemFile& file, const std::string& url,
                                        std::int64_t resumeFrom);
    void StartDigest(const Data& data, ItemFile& file);
    std::optional<ItemEnd> ReceiveBody(const Data& data, ItemFile& file);
    std::optional<ItemEnd> EndOfBody(const Data& data);
    // Puts what was written on disk and tells the item's follower how far the file now holds its bytes;
    // returns that position.
    std::int64_t Publish(const Data& data, ItemFile& file);
    // Stops an item whose file has grown past the size its description gives, and fails it.
    ItemEnd PastDescribedSize(const Data& data, ItemFile& file);
    // Checks the file against the answer's length, the size its description gives (when it gives one) and
    // its checksum.
    ItemEnd Verify(const Data& data, ItemFile& file);
    // Fails the item for `reason`, its file removed: it holds no installer worth resuming.
    ItemEnd Discard(const Data& data, const std::string& reason);
    // Stores the item's checksum and compares it with the expected one (true when none is expected).
    bool ChecksumMatches(const Data& data, ItemFile& file);
    // Ends the item: the one place that orders what an ending does (see there).
    void EndItem(const Data& data, ItemFile& file, ItemEnd end);
    // Makes a verified item visible: the next item of the list, or Complete.
    void PublishVerified();
    // The transfer's reason for its failure, or one made from what is known when it gave none.
    std::string TransferReason(const Data& data) const;
    // How the current item ends after an error: failed or interrupted by how much of it is on disk.
    DownloadStatus ErrorStatus() const;
    // Puts the item's written bytes on disk and closes its file, `size` becoming the file's size; false,
    // with the error logged, when a write failed.
    bool FlushItem(const Data& data, DescriptorFileBuffer& fileBuffer);

    std::future<void> worker;
    std::atomic_flag continueFlag = ATOMIC_FLAG_INIT;
    // Set with each stop request, so that the worker can also notice one while it waits for the server
    // (continueFlag can only be tested by setting it).
    std::atomic<bool> stopRequested{false};
    std::atomic<double> progress{0.0};
    std::atomic<DownloadStatus> status{DownloadStatus::Idle};
    HttpTransfer transfer;
    std::atomic<std::int64_t> size{0};
    std::atomic<std::int64_t> expectedSize{0};
    std::string checksum;
    std::vector<std::string> checksums;
    std::string extension;
    std::vector<std::string> extensions;
    std::vector<Data> queue;
    std::atomic<std::int32_t> index{-1};
    std::atomic<std::int64_t> total{0};
    std::vector<std::string> skipList;
    // Written by the worker before it makes Complete visible; read by the controlling thread after.
    std::vector<std::shared_ptr<FileLock>> completedLocks;
    // Written by the worker before it publishes Failed or Interrupted; read from any thread.
    mutable std::mutex reasonMutex;
    std::string failureReason;
    std::optional<Data> fullDiskItem;
};

} // namespace Corvane::UpdateManager
