#include "tests/common/ForeignFileLock.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/net/NetTestEnvironment.h"
#include "tests/support/ProxyServer.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/net/BackgroundDownloader.h"

#include <Poco/MD5Engine.h>
#include <Poco/Net/ServerSocket.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Corvane::UpdateManager {
namespace {

using Corvane::Testing::Behaviour;
using Corvane::Testing::LogCapture;
using Corvane::Testing::TempFolder;
using Corvane::Testing::TestHttpServer;
using Corvane::Testing::readWholeFile;
using Data = BackgroundDownloader::Data;

std::string md5Of(const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update(bytes.data(), bytes.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Whether the file at `path` holds exactly `bytes` (without printing them).
::testing::AssertionResult holds(const std::string& path, const std::string& bytes)
{
    const std::string content = readWholeFile(path);
    if (content == bytes)
        return ::testing::AssertionSuccess();
    std::size_t firstDifference = 0;
    while (firstDifference < content.size() && firstDifference < bytes.size() &&
           content[firstDifference] == bytes[firstDifference])
        ++firstDifference;
    return ::testing::AssertionFailure() << path << " holds " << content.size() << " bytes instead of "
                                         << bytes.size() << ", first difference at " << firstDifference;
}

// Waits until the worker has ended by itself (a terminal status), then joins it.
DownloadStatus settle(BackgroundDownloader& downloader)
{
    while (downloader.GetStatus() == DownloadStatus::Idle || downloader.GetStatus() == DownloadStatus::Downloading)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    downloader.StopDownload(true);
    return downloader.GetStatus();
}

class BackgroundDownloaderTest : public ::testing::Test
{
protected:
    BackgroundDownloaderTest()
    {
        server.addFile("/Setup.dmg", body);
        server.serveFolder(served.path().string());
    }

    // Starts a single download of /Setup.dmg into `target` and waits for its worker.
    DownloadStatus downloadSingle(const std::string& expectedChecksum, std::int64_t downloaded = 0,
                                  const std::string& path = "/Setup.dmg")
    {
        downloader->StartDownload(Data(server.url(path), target, expectedChecksum, size, downloaded, ""), true);
        return settle(*downloader);
    }

    std::string rangeOfLastRequest() const { return server.requests().back().header("Range"); }

    LogCapture log{{"download", "web"}};
    TempFolder folder;
    TempFolder served;
    const std::string body = Corvane::Testing::patternBytes(300000, 7);
    const std::int64_t size = 300000;
    const std::string checksum = md5Of(body);
    TestHttpServer server;
    const std::string target = folder.file("Setup.dmg");
    std::shared_ptr<BackgroundDownloader> downloader = std::make_shared<BackgroundDownloader>();
};

TEST_F(BackgroundDownloaderTest, NewDownloaderIsIdle)
{
    EXPECT_EQ(downloader->GetStatus(), DownloadStatus::Idle);
    EXPECT_EQ(downloader->GetIndex(), -1);
    EXPECT_DOUBLE_EQ(downloader->GetProgress(), 0.0);
    EXPECT_EQ(downloader->GetTotal(), 0);
}

TEST_F(BackgroundDownloaderTest, SingleDownloadCompletesVerified)
{
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete);
    EXPECT_TRUE(holds(target, body));
    EXPECT_EQ(downloader->GetChecksum(), checksum);
    EXPECT_EQ(downloader->GetExtension(), ".dmg");
    EXPECT_DOUBLE_EQ(downloader->GetProgress(), 1.0);
    EXPECT_EQ(downloader->GetSize(), size);
    EXPECT_EQ(downloader->GetExpectedSize(), size);
    EXPECT_TRUE(log.contains("Download start " + server.url("/Setup.dmg")));
    EXPECT_TRUE(log.contains("Download -> \"" + target + "\" (expected size: 300000, checksum: " + checksum));
    EXPECT_TRUE(log.contains("Download complete (\"" + target + "\") "));
    EXPECT_TRUE(log.contains("Checksum : '" + checksum + "'. Expected: '" + checksum + "'"));
}

TEST_F(BackgroundDownloaderTest, InterruptedAtSeveralOffsetsAndResumedToAnIdenticalFile)
{
    for (const std::int64_t offset : {1000, 32768, 32769, 40000, 100000, 299999})
    {
        boost::filesystem::remove(target);
        Behaviour cut;
        cut.cutAfter = offset;
        cut.resetOnCut = true;
        server.setBehaviour("/Setup.dmg", cut);
        EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Interrupted) << offset;
        EXPECT_TRUE(log.contains("Download in progress, connection interrupted"));
        ASSERT_EQ(static_cast<std::int64_t>(boost::filesystem::file_size(target)), offset);

        server.setBehaviour("/Setup.dmg", Behaviour());
        EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete) << offset;
        const std::string expectedRange =
            offset >= 32769 ? "bytes=" + std::to_string(offset - 32768) + "-" : std::string();
        EXPECT_EQ(rangeOfLastRequest(), expectedRange) << offset;
        EXPECT_TRUE(holds(target, body)) << offset;
    }
}

TEST_F(BackgroundDownloaderTest, PartialFilesAreResumedOrFetchedAgainInPlace)
{
    // 100000 bytes: resumed 32 KiB before their end.
    folder.write("Setup.dmg", body.substr(0, 100000));
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete);
    EXPECT_EQ(rangeOfLastRequest(), "bytes=67232-");
    EXPECT_TRUE(holds(target, body));

    // 20000 wrong bytes: fetched from 0 without a range and overwritten in place.
    folder.write("Setup.dmg", std::string(20000, 'x'));
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete);
    EXPECT_EQ(rangeOfLastRequest(), "");
    EXPECT_TRUE(holds(target, body));
}

TEST_F(BackgroundDownloaderTest, ListItemWhoseSizeDisagreesIsFetchedWhole)
{
    folder.write("Setup.dmg", std::string(100000, 'x'));
    downloader->StartDownloads({Data(server.url("/Setup.dmg"), target, checksum, size, 99999, "a")});
    EXPECT_EQ(settle(*downloader), DownloadStatus::Complete);
    EXPECT_EQ(rangeOfLastRequest(), "");
    EXPECT_TRUE(holds(target, body));
}

TEST_F(BackgroundDownloaderTest, FileLongerThanTheResourceFailsAndIsRemovedWithoutADescribedSize)
{
    // The file on disk is 32768 bytes longer than the resource, and no size is described to tell: the resume
    // asks past the end, the server answers 416 with nothing left.
    folder.write("Setup.dmg", body + std::string(32768, 'x'));
    downloader->StartDownload(Data(server.url("/Setup.dmg"), target, checksum, 0, 0, ""), true);
    EXPECT_EQ(settle(*downloader), DownloadStatus::Failed);
    EXPECT_TRUE(log.contains("The size of " + target + " is 332768 while 300000 is expected"));
    EXPECT_TRUE(log.contains("Download failed, remove file \"" + target + "\""));
    EXPECT_FALSE(boost::filesystem::exists(target));
}

TEST_F(BackgroundDownloaderTest, FileLongerThanItsDescribedSizeIsFetchedAgainFromItsStart)
{
    for (const std::size_t extra : {std::size_t{1}, std::size_t{32768}})
    {
        folder.write("Setup.dmg", body + std::string(extra, 'x'));
        EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete) << extra;
        EXPECT_EQ(rangeOfLastRequest(), "") << extra;
        EXPECT_TRUE(holds(target, body)) << extra;
        EXPECT_TRUE(log.contains("is " + std::to_string(300000 + extra) +
                                 " bytes, more than the 300000 its description gives: fetched again from its start"))
            << extra;
    }
}

// The size the description gives is checked as the checksum is: a download of another size fails with a
// reason and leaves no file, although its MD5 is the one given (of the bytes served); one that grows past
// that size is stopped there, not fetched to its end.
TEST_F(BackgroundDownloaderTest, DownloadOfAnotherSizeThanDescribedFailsAndIsRemoved)
{
    struct Case
    {
        const char* name;
        std::int64_t described;
        Behaviour behaviour;
        std::string reason; // its end
    };
    // More than described, then silence: a download that went on past the size would wait for the receive
    // time-out and end interrupted.
    Behaviour silentPastTheSize;
    silentPastTheSize.stallAfter = 200000;
    const Case cases[] = {
        {"smaller than served", 200000, Behaviour(), "bytes, past the 200000 bytes its description gives."},
        {"larger than served", 400000, Behaviour(), "is 300000 bytes, not the 400000 bytes its description gives."},
        {"served past the size, then silent", 100000, silentPastTheSize,
         "bytes, past the 100000 bytes its description gives."},
    };
    for (const Case& c : cases)
    {
        boost::filesystem::remove(target);
        downloader = std::make_shared<BackgroundDownloader>();
        server.setBehaviour("/Setup.dmg", c.behaviour);
        downloader->StartDownload(Data(server.url("/Setup.dmg"), target, checksum, c.described, 0, ""), true);
        EXPECT_EQ(settle(*downloader), DownloadStatus::Failed) << c.name;
        const std::string reason = downloader->GetFailureReason();
        EXPECT_EQ(reason.rfind("The downloaded installer \"" + target + "\" "), 0u) << c.name << ": " << reason;
        EXPECT_TRUE(reason.size() > c.reason.size() && reason.substr(reason.size() - c.reason.size()) == c.reason)
            << c.name << ": " << reason;
        EXPECT_FALSE(boost::filesystem::exists(target)) << c.name;
        // At most the piece that crossed the size was written past it.
        EXPECT_LE(downloader->GetSize(),
                  std::min<std::int64_t>(c.described + static_cast<std::int64_t>(HttpTransfer::ChunkSize), size))
            << c.name;
    }
}

TEST_F(BackgroundDownloaderTest, VerificationFailuresRemoveTheFile)
{
    struct Case
    {
        const char* name;
        Behaviour behaviour;
        std::string checksum;
        std::string logLine;
    };
    std::string upper = checksum;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {"upper-case checksum", Behaviour(), upper, "Bad checksum for " + target},
        {"wrong checksum", Behaviour(), md5Of("other"), "Bad checksum for " + target},
    };
    for (const Case& c : cases)
    {
        boost::filesystem::remove(target);
        server.setBehaviour("/Setup.dmg", c.behaviour);
        EXPECT_EQ(downloadSingle(c.checksum), DownloadStatus::Failed) << c.name;
        EXPECT_TRUE(log.contains(c.logLine)) << c.name;
        EXPECT_FALSE(boost::filesystem::exists(target)) << c.name;
    }
}

// The checksum is computed while the body is written, after the part of the file kept from before: it is
// always the MD5 of the file as it ends, whether the download went whole, resumed on a right or a wrong
// part, or was answered whole (200) when it asked for a range.
struct DigestCase
{
    const char* name;
    std::size_t kept;          // bytes on disk before the start: the body's first ones, or 'x' when `wrong`
    bool wrong;
    bool refuseRanges;
    const char* range;         // of the request
    bool complete;
};

void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.name; }

class BackgroundDownloaderDigest : public BackgroundDownloaderTest,
                                   public ::testing::WithParamInterface<DigestCase>
{
};

TEST_P(BackgroundDownloaderDigest, IsTheMd5OfTheFileAsItEnds)
{
    const DigestCase& c = GetParam();
    const std::string kept = c.wrong ? std::string(c.kept, 'x') : body.substr(0, c.kept);
    if (c.kept > 0)
        folder.write("Setup.dmg", kept);
    Behaviour behaviour;
    behaviour.refuseRanges = c.refuseRanges;
    server.setBehaviour("/Setup.dmg", behaviour);
    const std::size_t resumed = c.kept > 32768 && !c.refuseRanges ? c.kept - 32768 : 0;
    const std::string ends = kept.substr(0, resumed) + body.substr(resumed);

    EXPECT_EQ(downloadSingle(checksum), c.complete ? DownloadStatus::Complete : DownloadStatus::Failed);

    EXPECT_EQ(rangeOfLastRequest(), c.range);
    EXPECT_TRUE(log.contains("Checksum : '" + md5Of(ends) + "'. Expected: '" + checksum + "'"));
    if (c.complete)
    {
        EXPECT_TRUE(holds(target, body));
        EXPECT_EQ(downloader->GetChecksum(), FileMd5(target));
    }
    else
    {
        EXPECT_TRUE(log.contains("Bad checksum for " + target));
        EXPECT_FALSE(boost::filesystem::exists(target));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundDownloaderDigest,
    ::testing::Values(DigestCase{"Whole", 0, false, false, "", true},
                      DigestCase{"Resumed", 100000, false, false, "bytes=67232-", true},
                      DigestCase{"ResumedOnAWrongPart", 100000, true, false, "bytes=67232-", false},
                      DigestCase{"AnsweredWholeToARange", 100000, false, true, "bytes=67232-", true},
                      DigestCase{"AnsweredWholeOverAWrongPart", 100000, true, true, "bytes=67232-", true},
                      DigestCase{"ShortPartFetchedAgainInPlace", 20000, true, false, "", true}),
    [](const ::testing::TestParamInfo<DigestCase>& p) { return std::string(p.param.name); });

TEST_F(BackgroundDownloaderTest, BodiesEndingInOrderBeforeTheirLengthInterruptAndKeepTheFile)
{
    struct Case
    {
        const char* name;
        Behaviour behaviour;
        std::uintmax_t kept;
    };
    Behaviour shortBody; // fewer bytes than announced, then a clean close
    shortBody.cutAfter = 200000;
    Behaviour lyingLength; // announces more than it has
    lyingLength.contentLength = "400000";
    for (const Case& c : {Case{"short body", shortBody, 200000}, Case{"lying length", lyingLength, 300000}})
    {
        boost::filesystem::remove(target);
        server.setBehaviour("/Setup.dmg", c.behaviour);
        EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Interrupted) << c.name;
        EXPECT_TRUE(log.contains("Download in progress, connection interrupted")) << c.name;
        EXPECT_EQ(boost::filesystem::file_size(target), c.kept) << c.name;
        EXPECT_EQ(static_cast<std::uintmax_t>(downloader->GetSize()), c.kept) << c.name;
    }
    EXPECT_FALSE(log.contains("Download failed, remove file"));

    // The server mends its ways: the kept bytes are resumed.
    server.setBehaviour("/Setup.dmg", Behaviour());
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete);
    EXPECT_EQ(rangeOfLastRequest(), "bytes=" + std::to_string(300000 - 32768) + "-");
    EXPECT_TRUE(holds(target, body));
}

TEST_F(BackgroundDownloaderTest, PausedOrInterruptedShowsOnlyOnceItsBytesAreOnDisk)
{
    // A reader that sees the status change looks at the file at once: it already holds `size` bytes.
    struct Case
    {
        const char* name;
        Behaviour behaviour;
        bool pause;
        DownloadStatus status;
    };
    Behaviour cut;
    cut.cutAfter = 200000;
    Behaviour hold;
    hold.holdAfter = 100000;
    // The pause comes last: releasing the held answer lets every later one pass at once.
    for (const Case& c : {Case{"interrupted", cut, false, DownloadStatus::Interrupted},
                          Case{"paused", hold, true, DownloadStatus::Paused}})
    {
        boost::filesystem::remove(target);
        // A fresh downloader, whose size counts only this download's bytes.
        downloader = std::make_shared<BackgroundDownloader>();
        server.setBehaviour("/Setup.dmg", c.behaviour);
        downloader->StartDownload(Data(server.url("/Setup.dmg"), target, checksum, size, 0, ""), true);
        if (c.pause)
        {
            while (downloader->GetSize() == 0)
                std::this_thread::yield();
            downloader->StopDownload(false);
            server.releaseHeld();
        }
        DownloadStatus seen = downloader->GetStatus();
        while (seen == DownloadStatus::Idle || seen == DownloadStatus::Downloading)
        {
            std::this_thread::yield();
            seen = downloader->GetStatus();
        }
        const auto onDisk = static_cast<std::int64_t>(boost::filesystem::file_size(target));
        EXPECT_EQ(seen, c.status) << c.name;
        EXPECT_EQ(onDisk, downloader->GetSize()) << c.name;
        EXPECT_GT(onDisk, 0) << c.name;
        EXPECT_TRUE(holds(target, body.substr(0, static_cast<std::size_t>(onDisk)))) << c.name;
        downloader->StopDownload(true);
    }
}

TEST_F(BackgroundDownloaderTest, PermalinkRedirectingToAMirrorStoresTheServedFile)
{
    TestHttpServer mirror;
    mirror.addFile("/files/Setup-2.0.dmg", body);
    Behaviour toMirror;
    toMirror.status = 302;
    toMirror.headers["Location"] = mirror.url("/files/Setup-2.0.dmg");
    server.setBehaviour("/latest", toMirror);
    for (const std::string& expected : {checksum, std::string()})
    {
        boost::filesystem::remove(target);
        downloader->StartDownload(Data(server.url("/latest"), target, expected, size, 0, ""), true);
        EXPECT_EQ(settle(*downloader), DownloadStatus::Complete);
        EXPECT_TRUE(holds(target, body));
        EXPECT_EQ(downloader->GetExtension(), ".dmg");
    }

    // A resumed download asks the mirror for the same range.
    folder.write("Setup.dmg", body.substr(0, 100000));
    downloader->StartDownload(Data(server.url("/latest"), target, checksum, size, 0, ""), true);
    EXPECT_EQ(settle(*downloader), DownloadStatus::Complete);
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=67232-");
    EXPECT_EQ(mirror.requests().back().header("Range"), "bytes=67232-");
    EXPECT_TRUE(holds(target, body));
}

TEST_F(BackgroundDownloaderTest, WithoutChecksumOrLengthTheDownloadCompletesUnverified)
{
    EXPECT_EQ(downloadSingle(""), DownloadStatus::Complete);
    EXPECT_TRUE(log.contains("No expected checksum for " + target + ". Can't verify download."));
    EXPECT_EQ(downloader->GetChecksum(), "");

    boost::filesystem::remove(target);
    Behaviour noLength;
    noLength.noLength = true;
    server.setBehaviour("/Setup.dmg", noLength);
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete);
    EXPECT_TRUE(log.contains("Invalid expected size for " + target + " (-1)"));
    EXPECT_TRUE(holds(target, body));
}

TEST_F(BackgroundDownloaderTest, RefusedAnswerFailsOrInterruptsByWhatIsOnDisk)
{
    Behaviour notFound;
    notFound.status = 404;
    server.setBehaviour("/Setup.dmg", notFound);
    struct Case
    {
        std::size_t onDisk;
        DownloadStatus status;
        std::int64_t size;
    };
    const Case cases[] = {{0, DownloadStatus::Failed, 0},
                          {65536, DownloadStatus::Failed, 32768},
                          {65537, DownloadStatus::Interrupted, 32769},
                          {70000, DownloadStatus::Interrupted, 37232}};
    for (const Case& c : cases)
    {
        boost::filesystem::remove(target);
        if (c.onDisk > 0)
            folder.write("Setup.dmg", body.substr(0, c.onDisk));
        EXPECT_EQ(downloadSingle(checksum), c.status) << c.onDisk;
        EXPECT_TRUE(log.contains("Download unknown error (size: " + std::to_string(c.size) + ")")) << c.onDisk;
        // The partial file stays (created empty when there was none).
        EXPECT_EQ(boost::filesystem::file_size(target), c.onDisk) << c.onDisk;
    }
}

TEST_F(BackgroundDownloaderTest, StopEndsTheWaitForASilentServerAndKeepsTheBytes)
{
    // With a receive time-out of ten minutes only a wait that notices the stop lets these downloads end (a
    // closed window, a pause): paused with the bytes received, resumed later to the right file.
    const Corvane::Testing::ScopedEnv longWait("CORVANE_HTTP_TIMEOUT", "600");
    TestHttpServer secure(Corvane::Testing::secureServerOptions());
    secure.addFile("/Setup.dmg", body);
    struct Case
    {
        const char* name;
        TestHttpServer& server;
        Behaviour behaviour;
        std::int64_t sent; // body bytes the server sends before it keeps silent
        bool destroy;      // the downloader itself goes, as when the window closes
    };
    Behaviour beforeHead;
    beforeHead.stallBeforeHead = true;
    Behaviour insideBody;
    insideBody.stallAfter = 100000;
    Behaviour insideChunkedBody = insideBody;
    insideChunkedBody.chunked = true;
    Behaviour drippingHead;
    drippingHead.dripMilliseconds = 20;
    drippingHead.dripHead = true;
    const Case cases[] = {
        {"http, before the head", server, beforeHead, 0, false},
        {"http, while the head drips", server, drippingHead, 0, false},
        {"http, inside the body", server, insideBody, 100000, false},
        {"http, inside a chunked body", server, insideChunkedBody, 100000, false},
        {"https, before the head", secure, beforeHead, 0, false},
        {"https, inside the body", secure, insideBody, 100000, false},
        {"https, inside a chunked body", secure, insideChunkedBody, 100000, false},
        {"https, inside the body, downloader destroyed", secure, insideBody, 100000, true},
        {"http, inside a chunked body, downloader destroyed", server, insideChunkedBody, 100000, true},
    };
    for (const Case& c : cases)
    {
        boost::filesystem::remove(target);
        downloader = std::make_shared<BackgroundDownloader>();
        c.server.setBehaviour("/Setup.dmg", c.behaviour);
        const std::size_t requestsBefore = c.server.requests().size();
        downloader->StartDownload(Data(c.server.url("/Setup.dmg"), target, checksum, size, 0, ""), true);
        const auto running = [&] {
            const DownloadStatus status = downloader->GetStatus();
            return status == DownloadStatus::Idle || status == DownloadStatus::Downloading;
        };
        // The transfer counts its last piece before a silence only once the next read returns.
        const std::int64_t counted = std::max<std::int64_t>(0, c.sent - HttpTransfer::ChunkSize);
        while (running() && (c.server.requests().size() == requestsBefore || downloader->GetSize() < counted))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(running()) << c.name;

        const auto stopping = std::chrono::steady_clock::now();
        if (c.destroy)
        {
            downloader.reset();
        }
        else
        {
            downloader->StopDownload(true);
            EXPECT_EQ(downloader->GetStatus(), DownloadStatus::Paused) << c.name;
            EXPECT_EQ(downloader->GetFailureReason(), "") << c.name;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1)) << c.name;
        EXPECT_TRUE(log.contains("Download paused (progress: ")) << c.name;
        const auto kept = static_cast<std::int64_t>(boost::filesystem::file_size(target));
        EXPECT_GE(kept, counted) << c.name;
        EXPECT_LE(kept, c.sent) << c.name;
        if (downloader)
        {
            EXPECT_EQ(downloader->GetSize(), kept) << c.name;
        }
        EXPECT_TRUE(holds(target, body.substr(0, static_cast<std::size_t>(kept)))) << c.name;

        downloader = std::make_shared<BackgroundDownloader>();
        c.server.setBehaviour("/Setup.dmg", Behaviour());
        downloader->StartDownload(Data(c.server.url("/Setup.dmg"), target, checksum, size, kept, ""), true);
        EXPECT_EQ(settle(*downloader), DownloadStatus::Complete) << c.name;
        EXPECT_TRUE(holds(target, body)) << c.name;
        EXPECT_EQ(c.server.requests().back().header("Range"),
                  kept > 32768 ? "bytes=" + std::to_string(kept - 32768) + "-" : std::string())
            << c.name;
    }
}

TEST_F(BackgroundDownloaderTest, UnreachableOrSilentServerInterrupts)
{
    struct Case
    {
        const char* name;
        Behaviour behaviour;
    };
    Behaviour silent;
    silent.stallBeforeHead = true;
    Behaviour garbage;
    garbage.rawReply = "\x01\x02garbage\r\n\r\n";
    for (const Case& c : {Case{"silent", silent}, Case{"garbage", garbage}})
    {
        server.setBehaviour("/Setup.dmg", c.behaviour);
        EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Interrupted) << c.name;
        EXPECT_TRUE(log.contains("Download connection failed")) << c.name;
    }
}

TEST_F(BackgroundDownloaderTest, InterruptedDownloadResumesThroughAProxy)
{
    Corvane::Testing::ProxyServer proxy;
    const Corvane::Testing::ScopedEnv httpProxy("http_proxy", proxy.url());
    Behaviour cut;
    cut.cutAfter = 200000;
    server.setBehaviour("/Setup.dmg", cut);
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Interrupted);
    const auto onDisk = static_cast<std::int64_t>(boost::filesystem::file_size(target));
    ASSERT_GT(onDisk, 32768) << proxy.log();

    server.setBehaviour("/Setup.dmg", Behaviour());
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete);
    EXPECT_TRUE(holds(target, body));
    EXPECT_EQ(rangeOfLastRequest(), "bytes=" + std::to_string(onDisk - 32768) + "-");
    for (const auto& request : server.requests())
        EXPECT_NE(request.header("Via").find(Corvane::Testing::ProxyServer::ViaName), std::string::npos);
    const std::string line = "GET " + server.url("/Setup.dmg") + " HTTP/1.1";
    EXPECT_EQ(proxy.requestLines(), std::vector<std::string>({line, line}));
}

TEST_F(BackgroundDownloaderTest, ProxyThatRefusesOrIsDownInterruptsAsAnUnreachableServer)
{
    Corvane::Testing::ProxyServer closed(Corvane::Testing::ProxyServerOptions::refusingAll());
    const std::string down = Corvane::Testing::ProxyServer::unreachableUrl();
    for (const std::string& proxyUrl : {closed.url(), down})
    {
        const Corvane::Testing::ScopedEnv httpProxy("http_proxy", proxyUrl);
        EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Interrupted) << proxyUrl;
        EXPECT_TRUE(log.contains("Download connection failed")) << proxyUrl;
        EXPECT_TRUE(log.contains("Error connecting to " + server.url("/Setup.dmg") + " through proxy " + proxyUrl +
                                 " (http_proxy): "))
            << proxyUrl;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BackgroundDownloaderTest, StalledBodyInterrupts)
{
    Behaviour stall;
    stall.stallAfter = 50000;
    server.setBehaviour("/Setup.dmg", stall);
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Interrupted);
    EXPECT_EQ(boost::filesystem::file_size(target), 50000u);
}

// Each way a download fails leaves a reason that says what happened, where (the URL without its password or
// the file), in one sentence; a download that completes leaves none.
TEST_F(BackgroundDownloaderTest, EveryFailureLeavesItsReason)
{
    struct Case
    {
        const char* name;
        Behaviour behaviour;
        std::string checksum;
        DownloadStatus status;
        std::string reason; // a part of it
        // A body that brings fewer than 1024 bytes in this many seconds is given up; a floor longer than the
        // receive time-out leaves a silence to that.
        const char* floorTime = "1";
    };
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/Setup.dmg";
    const std::string shownUrl = "http://user:***@127.0.0.1:" + std::to_string(server.port()) + "/Setup.dmg";
    Behaviour notFound;
    notFound.status = 404;
    Behaviour cut;
    cut.cutAfter = 100000;
    Behaviour stalled;
    stalled.stallAfter = 100000;
    stalled.chunked = true;
    Behaviour dripping;
    dripping.dripMilliseconds = 100;
    const Case cases[] = {
        {"checksum", Behaviour(), md5Of("other"), DownloadStatus::Failed,
         "The download of " + shownUrl + " did not match its checksum."},
        {"404", notFound, checksum, DownloadStatus::Failed, "answered 404 Not Found for " + shownUrl},
        {"cut", cut, checksum, DownloadStatus::Interrupted, "cut short: the connection closed after 100000 of 300000"},
        {"stalled chunked body", stalled, checksum, DownloadStatus::Interrupted, "sent nothing for 2 s", "600"},
        {"drip below the floor", dripping, checksum, DownloadStatus::Interrupted, "sent fewer than 1024 bytes in 1 s"},
        {"good", Behaviour(), checksum, DownloadStatus::Complete, ""},
    };
    for (const Case& c : cases)
    {
        const Corvane::Testing::ScopedEnv floorTime("CORVANE_HTTP_LOW_SPEED_TIME", c.floorTime);
        boost::filesystem::remove(target);
        server.setBehaviour("/Setup.dmg", c.behaviour);
        downloader->StartDownload(Data(url, target, c.checksum, size, 0, ""), true);
        EXPECT_EQ(settle(*downloader), c.status) << c.name;
        const std::string reason = downloader->GetFailureReason();
        if (c.reason.empty())
        {
            EXPECT_EQ(reason, "") << c.name;
            continue;
        }
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(reason.find("secret"), std::string::npos) << reason;
        EXPECT_EQ(reason.back(), '.') << reason;
    }

    std::uint16_t closedPort = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = probe.address().port();
    }
    downloader->StartDownload(Data("http://127.0.0.1:" + std::to_string(closedPort) + "/Setup.dmg", target, checksum,
                                   size, 0, ""),
                              true);
    EXPECT_EQ(settle(*downloader), DownloadStatus::Interrupted);
    EXPECT_NE(downloader->GetFailureReason().find("127.0.0.1:" + std::to_string(closedPort) +
                                                  " refused the connection"),
              std::string::npos)
        << downloader->GetFailureReason();

    const std::string missing = folder.file("no/such/folder/Setup.dmg");
    downloader->StartDownload(Data(server.url("/Setup.dmg"), missing, checksum, size, 0, ""), true);
    EXPECT_EQ(settle(*downloader), DownloadStatus::Failed);
    EXPECT_NE(downloader->GetFailureReason().find("\"" + missing + "\" cannot be written: "), std::string::npos)
        << downloader->GetFailureReason();
}

TEST_F(BackgroundDownloaderTest, PauseStopsAfterOneMoreChunkAndResumes)
{
    Behaviour hold;
    hold.holdAfter = 100000;
    server.setBehaviour("/Setup.dmg", hold);
    downloader->StartDownload(Data(server.url("/Setup.dmg"), target, checksum, size, 0, ""), true);
    while (downloader->GetSize() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    downloader->StopDownload(false);
    server.releaseHeld();
    downloader->StopDownload(true);
    EXPECT_EQ(downloader->GetStatus(), DownloadStatus::Paused);
    EXPECT_TRUE(log.contains("Download paused (progress: "));
    const auto onDisk = static_cast<std::int64_t>(boost::filesystem::file_size(target));
    EXPECT_GT(onDisk, 0);
    EXPECT_LE(onDisk, 100000 + 8192);

    server.setBehaviour("/Setup.dmg", Behaviour());
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete);
    EXPECT_EQ(rangeOfLastRequest(), onDisk >= 32769 ? "bytes=" + std::to_string(onDisk - 32768) + "-" : "");
    EXPECT_TRUE(holds(target, body));
}

TEST_F(BackgroundDownloaderTest, UrlsOfOtherSchemesFailWithoutATransfer)
{
    for (const std::string url : {"ftp://127.0.0.1/Setup.dmg", "FTP://127.0.0.1/Setup.dmg", "file:///etc/hostname",
                                  "gopher://me:pa55@127.0.0.1/Setup.dmg"})
    {
        downloader->StartDownload(Data(url, target, checksum, size, 0, ""), true);
        EXPECT_EQ(settle(*downloader), DownloadStatus::Failed) << url;
        const std::string logged = url.find("pa55") == std::string::npos ? url : "gopher://me:***@127.0.0.1/Setup.dmg";
        EXPECT_TRUE(log.contains("Download of " + logged + " failed: only http and https URLs can be downloaded"))
            << url;
        EXPECT_GE(downloader->GetProgress(), 0.0);
        EXPECT_LE(downloader->GetProgress(), 1.0);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(boost::filesystem::exists(target));
    for (const std::string& line : log.all())
        EXPECT_EQ(line.find("pa55"), std::string::npos) << line;
}

TEST_F(BackgroundDownloaderTest, FileLockedByAnotherProcessIsNeitherWrittenNorDeleted)
{
    // A partial file of another updater, and a size that disagrees with it: this one would fetch it whole.
    const std::string partial = body.substr(0, 100000);
    folder.write("Setup.dmg", partial);
    {
        Corvane::Testing::ForeignFileLock other(target);
        ASSERT_TRUE(other.held());
        downloader->StartDownloads({Data(server.url("/Setup.dmg"), target, checksum, size, 5, "a")});
        EXPECT_EQ(settle(*downloader), DownloadStatus::Interrupted);
        EXPECT_TRUE(log.contains("Download of \"" + target + "\" left to the other process that holds its lock"));
        EXPECT_TRUE(holds(target, partial));
        EXPECT_TRUE(server.requests().empty());
    }
    // Once the other process has let go, the download goes on.
    EXPECT_EQ(downloadSingle(checksum), DownloadStatus::Complete);
    EXPECT_TRUE(holds(target, body));
}

TEST_F(BackgroundDownloaderTest, LockIsHeldWhileDownloadingAndNeverPassesToAStartedProgram)
{
    Behaviour hold;
    hold.holdAfter = 100000;
    server.setBehaviour("/Setup.dmg", hold);
    downloader->StartDownload(Data(server.url("/Setup.dmg"), target, checksum, size, 0, ""), true);
    while (downloader->GetSize() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(Corvane::Testing::ForeignFileLock(target).held());

    // A program started while the lock is held; the pipe's end closes when it has replaced the child.
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0)
    {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(started[1]);
    char ignored = 0;
    while (::read(started[0], &ignored, 1) < 0 && errno == EINTR)
    {
    }
    ::close(started[0]);

    server.releaseHeld();
    EXPECT_EQ(settle(*downloader), DownloadStatus::Complete);
    EXPECT_TRUE(holds(target, body));
    // The complete file stays locked for its install, until the lock is taken over and dropped.
    EXPECT_FALSE(Corvane::Testing::ForeignFileLock(target).held());
    auto locks = downloader->TakeLocks();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0]->GetPath(), target);
    EXPECT_TRUE(downloader->TakeLocks().empty());
    locks.clear();
    // The lock is free although the program still runs: it never passed to it.
    Corvane::Testing::ForeignFileLock after(target);
    EXPECT_TRUE(after.held());
    after.release();
    EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), 0);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
}

TEST_F(BackgroundDownloaderTest, WriteFailureEndsTheDownloadAtOnce)
{
    // The server holds its answer after 2.5 MiB while the file may not grow past 1.5 MiB: the download
    // must end failed while the answer is still held, with or without a length.
    const std::string big = Corvane::Testing::patternBytes(3 * 1024 * 1024, 3);
    server.addFile("/big.dmg", big);
    for (const bool chunked : {false, true})
    {
        const auto limitedRun = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1536 * 1024, 1536 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Behaviour hold;
            hold.holdAfter = 2560 * 1024;
            hold.chunked = chunked;
            server.setBehaviour("/big.dmg", hold);
            downloader->StartDownload(Data(server.url("/big.dmg"), target, "", 0, 0, ""), true);
            const DownloadStatus status = settle(*downloader);
            server.releaseHeld();
            const bool failed = status == DownloadStatus::Failed;
            const bool logged = log.contains("Error while writing " + target + " : File too large");
            const bool neverComplete = !log.contains("Download complete (");
            const double progress = downloader->GetProgress();
            std::fprintf(stderr, "failed %d logged %d never complete %d progress %g\n", failed, logged,
                         neverComplete, progress);
            Corvane::Testing::releaseTestCertificates();
            folder.remove();
            served.remove();
            std::_Exit(failed && logged && neverComplete && progress >= 0.0 && progress <= 1.0 ? 0 : 1);
        };
        EXPECT_EXIT(limitedRun(), ::testing::ExitedWithCode(0), "") << (chunked ? "chunked" : "with length");
    }
}

TEST_F(BackgroundDownloaderTest, UrlWithoutSchemeIsLoggedAsGivenAndPasswordsHidden)
{
    const std::string bare = "127.0.0.1:" + std::to_string(server.port()) + "/Setup.dmg";
    downloader->StartDownload(Data(bare, target, checksum, size, 0, ""), true);
    EXPECT_EQ(settle(*downloader), DownloadStatus::Complete);
    EXPECT_TRUE(log.contains("Download start " + bare));

    const std::string withPassword = "http://me:pa55@127.0.0.1:1/Setup.dmg";
    downloader->StartDownload(Data(withPassword, folder.file("other.dmg"), "", 10, 0, ""), true);
    settle(*downloader);
    EXPECT_TRUE(log.contains("Download start http://me:***@127.0.0.1:1/Setup.dmg"));
    for (const std::string& line : log.all())
        EXPECT_EQ(line.find("pa55"), std::string::npos) << line;
}

TEST_F(BackgroundDownloaderTest, UnwritablePathFailsWithItsLine)
{
    const std::string missing = folder.file("no/such/folder/Setup.dmg");
    downloader->StartDownload(Data(server.url("/Setup.dmg"), missing, checksum, size, 0, ""), true);
    EXPECT_EQ(settle(*downloader), DownloadStatus::Failed);
    EXPECT_TRUE(log.contains("Error while downloading " + server.url("/Setup.dmg") + " to " + missing + " : "));
}

class BackgroundDownloaderListTest : public BackgroundDownloaderTest
{
protected:
    BackgroundDownloaderListTest()
    {
        for (int i = 0; i < 3; ++i)
        {
            parts.push_back(Corvane::Testing::patternBytes(40000 + 1000 * static_cast<std::size_t>(i),
                                                           static_cast<unsigned>(i + 20)));
            const std::string name = "part" + std::to_string(i) + ".zip";
            served.write(name, parts.back());
            list.emplace_back(server.url("/" + name), folder.file(name), md5Of(parts.back()),
                              static_cast<std::int64_t>(parts.back().size()), 0, "id" + std::to_string(i));
        }
    }

    DownloadStatus runList()
    {
        downloader->StartDownloads(list);
        return settle(*downloader);
    }

    std::vector<std::string> parts;
    std::vector<Data> list;
};

TEST_F(BackgroundDownloaderListTest, EveryItemIsDownloadedAndVerifiedInOrder)
{
    EXPECT_EQ(runList(), DownloadStatus::Complete);
    EXPECT_EQ(downloader->GetIndex(), -1);
    EXPECT_EQ(downloader->GetTotal(), 40000 + 41000 + 42000);
    ASSERT_EQ(downloader->GetChecksums().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(holds(list[i].path, parts[i]));
        EXPECT_EQ(downloader->GetChecksums()[i], list[i].checksum);
        EXPECT_EQ(downloader->GetExtensions()[i], ".zip");
    }
    EXPECT_TRUE(log.contains("Download status downloading -> downloading"));
}

TEST_F(BackgroundDownloaderListTest, FailedSecondItemStopsTheList)
{
    list[1].checksum = md5Of("something else");
    EXPECT_EQ(runList(), DownloadStatus::Failed);
    EXPECT_EQ(downloader->GetIndex(), 1);
    EXPECT_TRUE(boost::filesystem::exists(list[0].path));
    EXPECT_FALSE(boost::filesystem::exists(list[1].path));
    EXPECT_FALSE(boost::filesystem::exists(list[2].path));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(BackgroundDownloaderListTest, SkippedItemsAreLeftOutOnce)
{
    downloader->AddSkippedComponent("id1");
    EXPECT_EQ(runList(), DownloadStatus::Complete);
    EXPECT_EQ(downloader->GetQueue().size(), 2u);
    EXPECT_EQ(downloader->GetTotal(), 40000 + 42000);
    EXPECT_FALSE(boost::filesystem::exists(list[1].path));

    // The skip list was emptied by that start: the next start takes every item.
    EXPECT_EQ(runList(), DownloadStatus::Complete);
    EXPECT_EQ(downloader->GetQueue().size(), 3u);
    EXPECT_TRUE(holds(list[1].path, parts[1]));
}

TEST_F(BackgroundDownloaderListTest, ListWhoseItemsAreAllSkippedCompletesAtOnce)
{
    for (const Data& item : list)
        downloader->AddSkippedComponent(item.id);
    EXPECT_EQ(runList(), DownloadStatus::Complete);
    EXPECT_EQ(downloader->GetIndex(), -1);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BackgroundDownloaderListTest, OverallProgressWeighsItemsBySize)
{
    Behaviour hold;
    hold.holdAfter = 20000;
    server.setBehaviour("/part1.zip", hold);
    downloader->StartDownloads(list);
    // Once the second item has been requested, its own figures have replaced those of the first.
    while (server.requests().size() < 2 || downloader->GetSize() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The worker may still move between the reads: the item's progress only grows.
    const double before = (40000.0 + 41000.0 * downloader->GetProgress()) / 123000.0;
    const double overall = downloader->GetOverallProgress();
    const double after = (40000.0 + 41000.0 * downloader->GetProgress()) / 123000.0;
    EXPECT_LE(before, overall);
    EXPECT_LE(overall, after);
    EXPECT_GT(downloader->GetOverallProgress(), 40000.0 / 123000.0);
    EXPECT_LT(downloader->GetOverallProgress(), 81000.0 / 123000.0);
    server.releaseHeld();
    downloader->StopDownload(true);
}

TEST_F(BackgroundDownloaderListTest, DestructionStopsARunningWorker)
{
    // The server holds the answer; destruction asks the worker to stop and waits for it, which ends at
    // the latest with the receive time-out.
    Behaviour hold;
    hold.holdAfter = 20000;
    server.setBehaviour("/part0.zip", hold);
    downloader->StartDownloads(list);
    while (downloader->GetSize() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    downloader.reset();
    EXPECT_TRUE(log.contains("Download paused (progress: ") || log.contains("Download probably interrupted"));
    EXPECT_FALSE(boost::filesystem::exists(list[1].path));
}

} // namespace
} // namespace Corvane::UpdateManager
