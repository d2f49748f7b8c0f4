#include "updatemanager/src/net/BackgroundDownloader.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/model/FileLock.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/net/DigestingOutputBuffer.h"
#include "updatemanager/src/net/LoggedUrl.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Corvane::UpdateManager {

namespace {

constexpr std::string_view category = LogCategory::Download;

bool startsWithNoCase(const std::string& text, const char* prefix, std::size_t length)
{
    return text.size() >= length && Poco::icompare(text.substr(0, length), prefix) == 0;
}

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
    return !isScheme || Poco::icompare(scheme, "http") == 0 || Poco::icompare(scheme, "https") == 0;
}

double fraction(std::int64_t part, std::int64_t whole)
{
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
    transfer.SetStopCheck([this] { return stopRequested.load(); });
}

BackgroundDownloader::~BackgroundDownloader()
{
    RequestStop(false);
    if (worker.valid())
        worker.get();
}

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

void BackgroundDownloader::WaitForWorker()
{
    RequestStop(true);
}

double BackgroundDownloader::GetOverallProgress() const
{
    const std::int32_t current = index.load();
    if (current < 0)
        return progress.load();
    const std::int64_t whole = total.load();
    if (whole <= 0 || static_cast<std::size_t>(current) >= queue.size())
        return 0.0;
    std::int64_t before = 0;
    for (std::int32_t i = 0; i < current; ++i)
        before += queue[static_cast<std::size_t>(i)].size;
    const double done = static_cast<double>(before) +
                        static_cast<double>(queue[static_cast<std::size_t>(current)].size) * progress.load();
    return done / static_cast<double>(whole);
}

void BackgroundDownloader::StartDownload(const Data& data, bool single)
{
    WaitForWorker();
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

    SetStatus(DownloadStatus::Idle);
    progress.store(fraction(item.downloaded, item.size));
    continueFlag.test_and_set();
    stopRequested.store(false);

    worker = std::async(std::launch::async, [this, item, single] {
        if (single)
        {
            DownloadItem(item);
            return;
        }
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
    if (list.empty())
        return;
    WaitForWorker();
    completedLocks.clear();
    queue.clear();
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

void BackgroundDownloader::AddSkippedComponent(const std::string& id)
{
    skipList.push_back(id);
}

std::vector<std::shared_ptr<FileLock>> BackgroundDownloader::TakeLocks()
{
    if (status.load() != DownloadStatus::Complete)
        return {};
    return std::exchange(completedLocks, {});
}

DownloadStatus BackgroundDownloader::ErrorStatus() const
{
    return size.load() < ResumeOverlap + 1 ? DownloadStatus::Failed : DownloadStatus::Interrupted;
}

bool BackgroundDownloader::FlushItem(const Data& data, StdioFileBuffer& fileBuffer)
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

void BackgroundDownloader::DownloadItem(const Data& data)
{
    namespace fs = boost::filesystem;
    std::string url = data.url;
    if (!startsWithNoCase(url, "http", 4))
        url = "http://" + url;
    logLine(category, LogLevel::Notice, "Download start ", LoggedUrl(data.url));
    logLine(category, LogLevel::Info, "Download -> ", quoted(data.path), " (expected size: ", data.size,
            ", checksum: ", data.checksum);

    const bool single = index.load() < 0;
    if (!fetchableScheme(data.url))
    {
        logLine(category, LogLevel::Error, "Download of ", LoggedUrl(data.url),
                " failed: only http and https URLs can be downloaded");
        SetStatus(DownloadStatus::Failed);
        return;
    }

    // The item's file, locked against other updaters while it is written, checked or removed. Every end
    // of the item first puts the written bytes on disk (`size` then being the file's size) and releases
    // the lock (or keeps it for the install, when the file is complete), and only then makes its status
    // visible.
    auto lockHolder = std::make_shared<FileLock>();
    FileLock& lock = *lockHolder;
    StdioFileBuffer fileBuffer;
    // With a checksum to check, the body is digested as it is written, after the part of the file kept from
    // before (read once): the check then needs no second reading of the file.
    DigestingOutputBuffer digesting(fileBuffer);
    std::ostream file(&digesting);
    const auto end = [this, &lock](DownloadStatus next) {
        lock.Release();
        SetStatus(next);
    };
    // Ends the item paused, as asked, with what it has written on disk.
    const auto endPaused = [this, &data, &fileBuffer, &end] {
        if (!FlushItem(data, fileBuffer))
        {
            end(DownloadStatus::Failed);
            return;
        }
        logLine(category, LogLevel::Warning, "Download paused (progress: ", progress.load(), ", size: ", size.load(),
                ")");
        end(DownloadStatus::Paused);
    };
    // Ends the item after an error, interrupted or failed by how much of it was on disk (written or not).
    const auto endWithError = [this, &data, &fileBuffer, &end] {
        const DownloadStatus next = ErrorStatus();
        end(FlushItem(data, fileBuffer) ? next : DownloadStatus::Failed);
    };
    try
    {
        Poco::URI uri(url);
        if (uri.getScheme().empty())
            uri.setScheme("http");
        const std::string requestUrl = uri.toString();

        SetStatus(DownloadStatus::Downloading);
        const auto startTime = std::chrono::steady_clock::now();

        const FileLock::Result locked = lock.Acquire(data.path, true);
        if (locked == FileLock::Result::Busy)
        {
            logLine(category, LogLevel::Warning, "Download of ", quoted(data.path),
                    " left to the other process that holds its lock");
            end(DownloadStatus::Interrupted);
            return;
        }
        if (locked != FileLock::Result::Locked)
        {
            size.store(0);
            throw std::runtime_error("cannot open the file for writing");
        }

        // The file exists now (created empty when there was none).
        const auto onDisk = static_cast<std::int64_t>(fs::file_size(data.path));
        std::int64_t resumeFrom = 0;
        if (data.downloaded != onDisk)
        {
            // Fetched whole again, into the same (locked) file.
            if (!lock.Truncate())
                throw std::runtime_error("cannot empty the file: " + lock.GetError());
        }
        else if (onDisk >= ResumeOverlap + 1)
        {
            resumeFrom = onDisk - ResumeOverlap;
        }

        progress.store(fraction(data.downloaded, data.size));
        size.store(resumeFrom);

        if (!fileBuffer.open(data.path))
            throw std::runtime_error("cannot open the file for writing");
        file.seekp(resumeFrom);

        transfer.SetStart(resumeFrom);
        transfer.OpenRequest(requestUrl, HttpTransfer::Headers());
        if (transfer.IsOk() && transfer.GetStart() != resumeFrom)
        {
            // The server sent the whole resource instead of the range: it replaces the file from its start.
            size.store(0);
            file.seekp(0);
            if (!fileBuffer.truncateHere())
            {
                transfer.CloseConnection();
                logLine(category, LogLevel::Error, "Error while writing ", data.path, " : ", fileBuffer.writeError());
                end(DownloadStatus::Failed);
                return;
            }
        }
        expectedSize.store(transfer.GetExpectedSize());
        if (!transfer.IsOk())
        {
            if (transfer.GetStatus() == TransferStatus::ConnectionFailed && stopRequested.load())
            {
                // Stopped while waiting for the server's answer.
                endPaused();
            }
            else if (transfer.GetStatus() == TransferStatus::ConnectionFailed)
            {
                logLine(category, LogLevel::Warning, "Download connection failed");
                end(FlushItem(data, fileBuffer) ? DownloadStatus::Interrupted : DownloadStatus::Failed);
            }
            else
            {
                logLine(category, LogLevel::Warning, "Download unknown error (size: ", size.load(), ")");
                endWithError();
            }
            return;
        }

        if (!data.checksum.empty())
        {
            // What the file holds before the body's first byte (nothing when the whole resource follows).
            digesting.digestFromHere(true);
            if (!digesting.digest().updateFromFile(data.path, transfer.GetStart()))
                digesting.digestFromHere(false);
        }

        const std::int32_t current = index.load();
        if (single)
            extension = transfer.GetExtension();
        else if (static_cast<std::size_t>(current) < extensions.size())
            extensions[static_cast<std::size_t>(current)] = transfer.GetExtension();
        progress.store(transfer.GetProgress());

        while (!transfer.BodyEnded())
        {
            if (transfer.ReadChunk(file) > 0)
            {
                if (transfer.GetWritten() < 0)
                {
                    // The file cannot take the body: no use fetching the rest of it.
                    transfer.CloseConnection();
                    FlushItem(data, fileBuffer);
                    if (fileBuffer.writeError().empty())
                        logLine(category, LogLevel::Error, "Error while writing ", data.path, " : unknown error");
                    end(DownloadStatus::Failed);
                    return;
                }
                progress.store(transfer.GetProgress());
                size.store(transfer.GetWritten());
                if (!continueFlag.test_and_set())
                {
                    endPaused();
                    return;
                }
            }
            else if (stopRequested.load())
            {
                // Stopped while the server kept silent.
                endPaused();
                return;
            }
            else
            {
                const bool written = FlushItem(data, fileBuffer);
                logLine(category, LogLevel::Warning, "Download probably interrupted");
                end(written ? DownloadStatus::Interrupted : DownloadStatus::Failed);
                return;
            }
        }
        if (transfer.GetStatus() != TransferStatus::BodyComplete && stopRequested.load())
        {
            endPaused();
            return;
        }
        if (transfer.GetStatus() == TransferStatus::BodyInterrupted)
        {
            logLine(category, LogLevel::Warning, "Download in progress, connection interrupted");
            end(FlushItem(data, fileBuffer) ? DownloadStatus::Interrupted : DownloadStatus::Failed);
            return;
        }
        if (transfer.GetStatus() != TransferStatus::BodyComplete)
        {
            logLine(category, LogLevel::Warning, "Download in progress, error (size: ", size.load(), ")");
            endWithError();
            return;
        }
        if (!FlushItem(data, fileBuffer))
        {
            end(DownloadStatus::Failed);
            return;
        }

        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime);
        logLine(category, LogLevel::Notice, "Download complete (", quoted(data.path), ") ", elapsed.count(), " ms");

        bool verified = true;
        const std::int64_t expected = expectedSize.load();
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
                verified = false;
            }
        }

        if (verified)
        {
            std::string* computed = &checksum;
            if (!single)
                computed = static_cast<std::size_t>(current) < checksums.size()
                               ? &checksums[static_cast<std::size_t>(current)]
                               : nullptr;
            if (computed != nullptr)
                computed->clear();
            if (data.checksum.empty())
            {
                logLine(category, LogLevel::Warning, "No expected checksum for ", data.path,
                        ". Can't verify download.");
            }
            else
            {
                // The digest made while writing, when the file holds exactly what it was fed; else the file's.
                boost::system::error_code ec;
                const auto length = static_cast<std::int64_t>(fs::file_size(data.path, ec));
                const bool digestedWhole = digesting.digesting() && !ec && digesting.digest().count() == length;
                const std::string md5 = digestedWhole ? digesting.digest().hex() : FileMd5(data.path);
                if (computed != nullptr)
                    *computed = md5;
                logLine(category, LogLevel::Debug, "Checksum : '", md5, "'. Expected: '", data.checksum, "'");
                if (md5 != data.checksum)
                {
                    logLine(category, LogLevel::Error, "Bad checksum for ", data.path);
                    verified = false;
                }
            }
        }

        if (verified && !single && static_cast<std::size_t>(current) + 1 < queue.size())
        {
            completedLocks.push_back(lockHolder);
            SetStatus(DownloadStatus::Downloading);
            index.store(current + 1);
        }
        else if (verified)
        {
            completedLocks.push_back(lockHolder);
            if (!single)
                index.store(-1);
            SetStatus(DownloadStatus::Complete);
        }
        else
        {
            if (fs::exists(data.path))
            {
                logLine(category, LogLevel::Notice, "Download failed, remove file ", quoted(data.path));
                fs::remove(data.path);
            }
            end(DownloadStatus::Failed);
        }
    }
    catch (const Poco::Exception& error)
    {
        logLine(category, LogLevel::Error, "Error while downloading ", LoggedUrl(data.url), " to ", data.path, " : ",
                error.displayText());
        endWithError();
    }
    catch (const std::exception& error)
    {
        logLine(category, LogLevel::Error, "Error while downloading ", LoggedUrl(data.url), " to ", data.path, " : ",
                error.what());
        endWithError();
    }
}

} // namespace Corvane::UpdateManager
