// The downloader against a server that breaks in every way it can, over HTTP and HTTPS, with and without
// a checksum: each case is resumed as the window resumes it until it ends, and ends either with the served
// file byte for byte or failed with its log line, never complete on a wrong file.
#include "tests/common/LogCapture.h"
#include "tests/common/TempFolder.h"
#include "tests/net/NetTestEnvironment.h"
#include "updatemanager/src/net/BackgroundDownloader.h"

#include <Poco/MD5Engine.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

namespace Corvane::UpdateManager {
namespace {

using Corvane::Testing::Behaviour;
using Corvane::Testing::LogCapture;
using Corvane::Testing::TempFolder;
using Corvane::Testing::TestHttpServer;
using Data = BackgroundDownloader::Data;

constexpr std::int64_t servedSize = 300000;
// Starts of one download: the first and the retries of the window.
constexpr int maxStarts = 6;

// One way of breaking. Cuts and stalls hit the first answer only; the resumed requests go whole.
struct Fault
{
    std::string name;
    Behaviour behaviour;
    std::int64_t onDisk = 0;        // bytes of the served file already in the target before the first start
    bool completes = true;          // else ends failed with `line`
    std::string line;               // "{file}" stands for the target's path
    std::int64_t fileSizeLimit = -1; // run in a child process whose files may not grow past this size
};

// Rows show by name in test listings, not as a dump of their bytes.
void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

Fault row(std::string name, Behaviour behaviour, std::int64_t onDisk = 0, bool completes = true,
          std::string line = std::string(), std::int64_t fileSizeLimit = -1)
{
    return Fault{std::move(name), std::move(behaviour), onDisk, completes, std::move(line), fileSizeLimit};
}

Behaviour cut(std::int64_t after, bool reset)
{
    Behaviour b;
    b.cutAfter = after;
    b.resetOnCut = reset;
    b.cutTimes = 1;
    return b;
}

Behaviour answering(int status, const std::string& contentRange = "")
{
    Behaviour b;
    b.status = status;
    b.contentRange = contentRange;
    return b;
}

std::vector<Fault> faults()
{
    std::vector<Fault> rows;
    const std::pair<const char*, std::int64_t> offsets[] = {
        {"BeforeTheFirstByte", 0}, {"AfterTheFirstByte", 1}, {"InsideTheFirst32KiB", 20000},
        {"InTheMiddle", servedSize / 2}, {"BeforeTheLastByte", servedSize - 1}};
    for (const auto& [where, offset] : offsets)
    {
        rows.push_back(row(std::string("ResetAt") + where, cut(offset, true)));
        rows.push_back(row(std::string("ClosedAt") + where, cut(offset, false)));
    }
    Behaviour refuseRanges;
    refuseRanges.refuseRanges = true;
    rows.push_back(row("WholeFileAnsweredToAResume", refuseRanges, 100000));
    Behaviour noLength;
    noLength.noLength = true;
    rows.push_back(row("PartialAnswerClosedWithoutLength", noLength, 100000));
    Behaviour chunked;
    chunked.chunked = true;
    rows.push_back(row("PartialAnswerChunked", chunked, 100000));
    rows.push_back(row("RangeNotSatisfiable", answering(416, "bytes */300000"), 0, false,
                    "Download unknown error (size: 0)"));
    rows.push_back(row("NotFound", answering(404), 0, false, "Download unknown error (size: 0)"));
    rows.push_back(row("ServerError", answering(500), 0, false, "Download unknown error (size: 0)"));
    Behaviour stall;
    stall.stallAfter = 50000;
    stall.stallTimes = 1;
    rows.push_back(row("StallPastTheTimeOut", stall));
    rows.push_back(row("WriteFailure", Behaviour(), 0, false, "Error while writing {file} : File too large", 100000));
    return rows;
}

std::string md5Of(const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update(bytes.data(), bytes.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}

using MatrixCase = std::tuple<Fault, bool /* secure */, bool /* checksum */>;

class DownloadFaultMatrix : public ::testing::TestWithParam<MatrixCase>
{
protected:
    void SetUp() override
    {
        if (secure())
            Corvane::Testing::ensureTlsClientSetUp();
        server = std::make_unique<TestHttpServer>(secure() ? Corvane::Testing::secureServerOptions()
                                                           : TestHttpServer::Options());
        server->addFile("/Setup.dmg", body);
        server->setBehaviour("/Setup.dmg", fault().behaviour);
        if (fault().onDisk > 0)
            folder.write("Setup.dmg", body.substr(0, static_cast<std::size_t>(fault().onDisk)));
    }

    const Fault& fault() const { return std::get<0>(GetParam()); }
    bool secure() const { return std::get<1>(GetParam()); }
    std::string checksum() const { return std::get<2>(GetParam()) ? md5Of(body) : std::string(); }

    // Starts the download and starts it again after each interruption, as the window does; the last status.
    DownloadStatus runUntilItEnds()
    {
        DownloadStatus status = DownloadStatus::Idle;
        for (int start = 0; start < maxStarts; ++start)
        {
            downloader.StartDownload(Data(server->url("/Setup.dmg"), target, checksum(), servedSize, 0, ""), true);
            while (downloader.GetStatus() == DownloadStatus::Idle ||
                   downloader.GetStatus() == DownloadStatus::Downloading)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            downloader.StopDownload(true);
            status = downloader.GetStatus();
            if (status != DownloadStatus::Interrupted && status != DownloadStatus::Paused)
                break;
        }
        return status;
    }

    // Empty when the outcome is one of the two allowed ones, else what is wrong.
    std::string judge(DownloadStatus status) const
    {
        const double progress = downloader.GetProgress();
        if (progress < 0.0 || progress > 1.0)
            return "progress " + std::to_string(progress) + " outside 0 to 1";
        if (status == DownloadStatus::Complete)
        {
            if (Corvane::Testing::readWholeFile(target) != body)
                return "complete on a wrong file";
            return fault().completes ? std::string() : "complete although it should fail";
        }
        if (status != DownloadStatus::Failed)
            return "ended " + std::string(DownloadStatusName(status)) + " after " + std::to_string(maxStarts) +
                   " starts";
        if (fault().completes)
            return "failed although it should complete";
        std::string line = fault().line;
        const std::size_t placeholder = line.find("{file}");
        if (placeholder != std::string::npos)
            line.replace(placeholder, 6, target);
        return log.contains(line) ? std::string() : "failed without the line: " + line;
    }

    LogCapture log{{"download", "web"}};
    TempFolder folder;
    const std::string body = Corvane::Testing::patternBytes(static_cast<std::size_t>(servedSize), 11);
    const std::string target = folder.file("Setup.dmg");
    std::unique_ptr<TestHttpServer> server;
    BackgroundDownloader downloader;
};

TEST_P(DownloadFaultMatrix, EndsWithTheServedFileOrFailsWithItsLine)
{
    if (fault().fileSizeLimit < 0)
    {
        EXPECT_EQ(judge(runUntilItEnds()), "");
        return;
    }
    // The limit applies to the whole process: it runs in a child of its own.
    const auto limitedRun = [this] {
        std::signal(SIGXFSZ, SIG_IGN);
        const auto limit = static_cast<rlim_t>(fault().fileSizeLimit);
        const rlimit files{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &files);
        const std::string wrong = judge(runUntilItEnds());
        std::fprintf(stderr, "outcome: %s\n", wrong.empty() ? "as expected" : wrong.c_str());
        server.reset();
        Corvane::Testing::releaseTestCertificates();
        folder.remove();
        std::_Exit(wrong.empty() ? 0 : 1);
    };
    EXPECT_EXIT(limitedRun(), ::testing::ExitedWithCode(0), "outcome: as expected");
}

INSTANTIATE_TEST_SUITE_P(Net, DownloadFaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(faults()), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<MatrixCase>& matrixCase) {
                             return std::get<0>(matrixCase.param).name +
                                    (std::get<1>(matrixCase.param) ? "Https" : "Http") +
                                    (std::get<2>(matrixCase.param) ? "WithChecksum" : "WithoutChecksum");
                         });

} // namespace
} // namespace Corvane::UpdateManager
