// Differential downloads against the test server: the new installer is made from a base file and byte ranges,
// whatever the server does with several ranges in one request, and every way it cannot be made (a server
// that ignores ranges or damages bytes, a base changed on disk, a hostile or lying map) falls back to the
// full download with one log line. A download never ends complete on a file other than the one described.
#include "tests/common/LogCapture.h"
#include "tests/common/TempFolder.h"
#include "tests/net/NetTestEnvironment.h"
#include "updatemanager/src/blockmap/ContentChunker.h"
#include "updatemanager/src/model/EvpDigest.h"
#include "updatemanager/src/net/BackgroundDownloader.h"
#include "updatemanager/src/net/DifferentialDownload.h"

#include <Poco/MD5Engine.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace Corvane::UpdateManager {
namespace {

using Corvane::Testing::Behaviour;
using Corvane::Testing::LogCapture;
using Corvane::Testing::MultiRange;
using Corvane::Testing::TempFolder;
using Corvane::Testing::TestHttpServer;
using Corvane::Testing::patternBytes;
using Corvane::Testing::readWholeFile;
using Data = BackgroundDownloader::Data;

constexpr std::size_t baseSize = 1500000;

std::string textOf(const LogCapture& log)
{
    std::string text;
    for (const std::string& line : log.all())
        text += line + "\n";
    return text;
}

std::string md5Of(const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update(bytes.data(), bytes.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string sha256Of(const std::string& bytes)
{
    Sha256Digest digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

// `bytes` with `count` bytes at `offset` replaced by others.
std::string changed(std::string bytes, std::size_t offset, std::size_t count, unsigned seed)
{
    const std::string other = patternBytes(count, seed);
    bytes.replace(offset, count, other);
    return bytes;
}

// The new release made from the base: `count` scattered edits of 3000 bytes, each in another chunk.
std::string scattered(const std::string& base, int count)
{
    std::string bytes = base;
    for (int i = 0; i < count; ++i)
        bytes = changed(bytes, static_cast<std::size_t>(i + 1) * (base.size() / (count + 1)), 3000, 40 + i);
    return bytes;
}

// A map's file form written by hand, so that it can lie: records of (offset, length), hashed from `file`
// where they lie inside it, and `count` announced chunks (the records' number when negative).
std::string rawMap(const std::string& file, const std::vector<std::pair<std::uint64_t, std::uint32_t>>& records,
                   std::int64_t count = -1, std::uint64_t fileSize = UINT64_MAX)
{
    std::string raw = "CVBLKMAP";
    const auto put = [&raw](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            raw += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(1, 4);
    put(BlockMap::MinChunk, 4);
    put(BlockMap::AverageChunk, 4);
    put(BlockMap::MaxChunk, 4);
    put(fileSize == UINT64_MAX ? file.size() : fileSize, 8);
    put(count < 0 ? records.size() : static_cast<std::uint64_t>(count), 8);
    for (const auto& [offset, length] : records)
    {
        put(offset, 8);
        put(length, 4);
        Sha256Digest digest;
        if (offset + length <= file.size())
            digest.update(file.data() + offset, length);
        raw += digest.bytes();
    }
    uLongf size = compressBound(raw.size());
    std::string encoded(size, '\0');
    compress2(reinterpret_cast<Bytef*>(encoded.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              raw.size(), 9);
    encoded.resize(size);
    return encoded;
}

// The records of the true map of `file`, for hostile edits.
std::vector<std::pair<std::uint64_t, std::uint32_t>> recordsOf(const std::string& file)
{
    std::vector<std::pair<std::uint64_t, std::uint32_t>> records;
    for (const BlockChunk& chunk : MapOfBytes(file).chunks)
        records.emplace_back(chunk.offset, chunk.length);
    return records;
}

using Records = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// One row: how the new file, the server, the map and the base are, and what the download must end with.
struct Case
{
    std::string name;
    std::function<std::string(const std::string& base)> release; // the new file, made from the base
    Behaviour behaviour;                                         // for the installer's path
    std::function<std::string(const std::string& file)> map;     // the served map; the true one when empty
    std::function<std::string(const std::string& base)> baseOnDisk; // the base as the download finds it
    bool noBase = false;
    bool keptBaseMap = false;      // the first base's map lies beside the base
    std::string fallBack;          // words of the fall-back line; empty: none
    bool completes = true;
    double fetchedAtMost = 1.0;    // of the new file's size, the map included (without a fall-back)
    bool singleRangesAfter = false;

    Case&& server(Behaviour b) && { behaviour = std::move(b); return std::move(*this); }
    Case&& servedMap(std::function<std::string(const std::string&)> m) && { map = std::move(m); return std::move(*this); }
    Case&& base(std::function<std::string(const std::string&)> b) && { baseOnDisk = std::move(b); return std::move(*this); }
    Case&& withoutBase() && { noBase = true; return std::move(*this); }
    Case&& withKeptMap() && { keptBaseMap = true; return std::move(*this); }
    Case&& fetchesAtMost(double share) && { fetchedAtMost = share; return std::move(*this); }
    Case&& singleRanges() && { singleRangesAfter = true; return std::move(*this); }
    Case&& fallsBack(std::string words, bool andCompletes = true) &&
    {
        fallBack = std::move(words);
        completes = andCompletes;
        return std::move(*this);
    }
};

Case row(std::string name, std::function<std::string(const std::string&)> release)
{
    Case c;
    c.name = std::move(name);
    c.release = std::move(release);
    return c;
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

Behaviour multi(MultiRange answer)
{
    Behaviour behaviour;
    behaviour.multiRange = answer;
    return behaviour;
}

Behaviour corruptAt(std::int64_t offset)
{
    Behaviour behaviour;
    behaviour.corruptAt = offset;
    return behaviour;
}

Behaviour ignoringRanges()
{
    Behaviour behaviour;
    behaviour.refuseRanges = true;
    return behaviour;
}

std::string same(const std::string& base)
{
    return base;
}

std::function<std::string(const std::string&)> hostileMap(std::function<Records(Records)> edit, std::int64_t count = -1)
{
    return [edit, count](const std::string& file) { return rawMap(file, edit(recordsOf(file)), count); };
}

class DifferentialFixture
{
protected:
    TempFolder folder;
    TestHttpServer server;

    DownloadStatus run(BackgroundDownloader& downloader, const Data& data)
    {
        downloader.StartDownload(data, true);
        while (downloader.GetStatus() == DownloadStatus::Idle ||
               downloader.GetStatus() == DownloadStatus::Downloading)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        downloader.StopDownload(true);
        return downloader.GetStatus();
    }

    // Serves `release` and its map (`map`), and gives the download of it from the base in the folder.
    Data serve(const std::string& release, const std::string& map, const Behaviour& behaviour = {})
    {
        server.addFile("/files/Setup.zip", release);
        server.addFile("/files/Setup.zip.blockmap", map);
        server.setBehaviour("/files/Setup.zip", behaviour);
        auto source = std::make_shared<DifferentialSource>();
        source->mapUrl = server.baseUrl() + "/files/Setup.zip.blockmap";
        source->mapSize = map.size();
        source->mapSha256 = sha256Of(map);
        source->basePath = folder.file("base");
        source->baseMapPath = folder.file("base.blockmap");
        source->keepMapPath = folder.file("incoming.blockmap");
        Data data(server.baseUrl() + "/files/Setup.zip", folder.file("Setup.zip"), md5Of(release),
                  static_cast<std::int64_t>(release.size()), 0, "");
        data.delta = source;
        return data;
    }

    std::int64_t bytesSent(const std::string& path) const
    {
        std::int64_t sent = 0;
        for (const auto& request : server.requests())
            if (request.uri == path)
                sent += request.bodyBytesSent;
        return sent;
    }
};

class DifferentialDownloadTest : public DifferentialFixture, public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override { DifferentialDownload::ForgetServers(); }
};

class DifferentialResume : public DifferentialFixture, public ::testing::Test
{
protected:
    void SetUp() override { DifferentialDownload::ForgetServers(); }
};

TEST_P(DifferentialDownloadTest, MakesTheReleaseOrFallsBackToTheFullDownload)
{
    const Case& c = GetParam();
    const std::string base = patternBytes(baseSize, 7);
    const std::string release = c.release(base);
    const std::string map = c.map ? c.map(release) : MapOfBytes(release).encode();
    const std::string baseOnDisk = c.baseOnDisk ? c.baseOnDisk(base) : base;
    if (!c.noBase)
        folder.write("base", baseOnDisk);
    if (c.keptBaseMap)
        folder.write("base.blockmap", MapOfBytes(base).encode());
    const Data data = serve(release, map, c.behaviour);

    LogCapture log{{"download"}};
    BackgroundDownloader downloader;
    const DownloadStatus status = run(downloader, data);

    const bool fellBack = log.contains("falls back to the full download");
    EXPECT_EQ(fellBack, !c.fallBack.empty()) << textOf(log);
    if (!c.fallBack.empty())
    {
        EXPECT_TRUE(log.contains(c.fallBack)) << textOf(log);
    }
    if (!c.completes)
    {
        EXPECT_NE(status, DownloadStatus::Complete);
        EXPECT_NE(readWholeFile(folder.file("Setup.zip")), release);
        return;
    }
    ASSERT_EQ(status, DownloadStatus::Complete) << downloader.GetFailureReason() << "\n" << textOf(log);
    EXPECT_EQ(md5Of(readWholeFile(folder.file("Setup.zip"))), md5Of(release));
    if (!c.noBase)
    {
        EXPECT_EQ(readWholeFile(folder.file("base")), baseOnDisk) << "the base is only read";
    }
    if (c.fallBack.empty())
    {
        const double fetched = static_cast<double>(bytesSent("/files/Setup.zip") + bytesSent("/files/Setup.zip.blockmap"));
        EXPECT_LE(fetched, c.fetchedAtMost * static_cast<double>(release.size()));
        EXPECT_TRUE(log.contains("Differential download complete")) << textOf(log);
        EXPECT_EQ(readWholeFile(folder.file("incoming.blockmap")), map) << "the map is kept for the next base";
    }
    EXPECT_EQ(DifferentialDownload::SingleRangesOnly(data.url), c.singleRangesAfter);
}

std::vector<Case> cases()
{
    const auto scatteredSix = [](const std::string& base) { return scattered(base, 6); };
    const auto shifted = [](const std::string& base) {
        return base.substr(0, 1000) + patternBytes(100, 9) + base.substr(1000);
    };
    const auto firstAndLast = [](const std::string& base) {
        return changed(changed(base, 0, 10, 3), base.size() - 10, 10, 4);
    };
    const auto unrelated = [](const std::string&) { return patternBytes(baseSize + 5000, 99); };
    std::vector<Case> rows;
    rows.push_back(row("ContentShifted", shifted).fetchesAtMost(0.1));
    rows.push_back(row("FirstAndLastChunkChanged", firstAndLast).fetchesAtMost(0.15));
    rows.push_back(row("EverythingChanged", unrelated).fetchesAtMost(1.05));
    rows.push_back(row("SameFileWithTheKeptMap", same).withKeptMap().fetchesAtMost(0.02));
    rows.push_back(row("EmptyBase", scatteredSix).base([](const std::string&) { return std::string(); }).fetchesAtMost(1.05));
    rows.push_back(row("MultipartAnswers", scatteredSix).withKeptMap().fetchesAtMost(0.2));
    rows.push_back(row("SeveralRangesAnswered501", scatteredSix).server(multi(MultiRange::NotImplemented))
                       .fetchesAtMost(0.25).singleRanges());
    rows.push_back(row("SeveralRangesAnsweredWithTheFirstOnly", scatteredSix).server(multi(MultiRange::FirstOnly))
                       .fetchesAtMost(0.25).singleRanges());
    // What the server pushed of the unwanted whole file before the connection closed counts here.
    rows.push_back(row("SeveralRangesAnsweredWithTheWholeFile", scatteredSix).server(multi(MultiRange::Whole))
                       .fetchesAtMost(1.3).singleRanges());
    rows.push_back(row("ServerIgnoresRanges", scatteredSix).server(ignoringRanges()).singleRanges()
                       .fallsBack("the server ignores byte ranges"));
    // The full download gets the damaged byte too: it ends failed on its checksum, never complete.
    rows.push_back(row("ServerDamagesAChunk", scatteredSix).server(corruptAt(static_cast<std::int64_t>(baseSize / 7) + 100))
                       .fallsBack("that do not have its hash", false));
    rows.push_back(row("BaseChangedOnDisk", scatteredSix).withKeptMap()
                       .base([](const std::string& base) { return changed(base, base.size() / 2, 50, 77); })
                       .fallsBack("the base installer changed on disk"));
    rows.push_back(row("BaseGone", scatteredSix).withoutBase().fallsBack("the base installer is gone"));
    rows.push_back(row("HugeChunkCount", scatteredSix).servedMap(hostileMap([](Records r) { return r; }, 1LL << 40))
                       .fallsBack("its block map cannot be read"));
    rows.push_back(row("OverlappingChunks", scatteredSix).servedMap(hostileMap([](Records r) {
                       r[3].first -= 100;
                       return r;
                   })).fallsBack("its block map cannot be read"));
    rows.push_back(row("ChunksOutOfOrder", scatteredSix).servedMap(hostileMap([](Records r) {
                       std::swap(r[2], r[3]);
                       return r;
                   })).fallsBack("its block map cannot be read"));
    rows.push_back(row("LengthsDoNotAddUp", scatteredSix).servedMap(hostileMap([](Records r) {
                       r.pop_back();
                       return r;
                   })).fallsBack("its block map cannot be read"));
    rows.push_back(row("MapOfAnotherFile", scatteredSix)
                       .servedMap([](const std::string&) { return MapOfBytes(patternBytes(90000, 5)).encode(); })
                       .fallsBack("not the"));
    return rows;
}

// A differential download cut half-way goes on from the chunks that landed when it is started again, and
// fetches none of them twice.
TEST_F(DifferentialResume, ACutDownloadGoesOnFromWhatLanded)
{
    const std::string base = patternBytes(baseSize, 7);
    const std::string release = scattered(base, 30);
    folder.write("base", base);
    Behaviour cut;
    cut.cutAfter = 60000;
    cut.cutTimes = 1;
    const Data data = serve(release, MapOfBytes(release).encode(), cut);

    LogCapture log{{"download"}};
    BackgroundDownloader downloader;
    ASSERT_EQ(run(downloader, data), DownloadStatus::Interrupted) << textOf(log);
    const auto landed = static_cast<std::size_t>(boost::filesystem::file_size(data.path));
    ASSERT_GT(landed, 0u) << "the chunks before the cut are on disk";
    const std::int64_t firstRun = bytesSent("/files/Setup.zip");

    ASSERT_EQ(run(downloader, data), DownloadStatus::Complete) << textOf(log);
    EXPECT_EQ(md5Of(readWholeFile(data.path)), md5Of(release));
    EXPECT_TRUE(log.contains("chunks kept")) << textOf(log);
    EXPECT_FALSE(log.contains("falls back")) << textOf(log);
    // The second run fetches the rest: what the plan needs, less what landed before the cut (one chunk of slack).
    const RebuildPlan plan = RebuildPlan::make(MapOfBytes(base), MapOfBytes(release));
    EXPECT_LE(bytesSent("/files/Setup.zip") - firstRun,
              static_cast<std::int64_t>(plan.fetchBytes) - 60000 + 2 * BlockMap::MaxChunk + 20000);
}

INSTANTIATE_TEST_SUITE_P(Cases, DifferentialDownloadTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& row) { return row.param.name; });

} // namespace
} // namespace Corvane::UpdateManager
