// Whole runs of the real updater over two releases that the publishing tool put in a folder: the first is
// downloaded whole and kept as the product's base; the second is made from the base and the chunks that
// changed, fetched as byte ranges (real multipart answers from nginx); after a run killed in the middle of it,
// the next run ends with the second release byte for byte.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/Noise.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestHttpServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

const std::string publishRelease = PUBLISH_RELEASE_PATH;
// Must stay above 40, or the files that differ in 2.0 would not exist. With 60 files the names run
// from data/file100 to data/file159.
constexpr int fileCount = 60;

// The files of a release: 60 files of noise, two of them other in 2.0, and one more file in 2.0.
std::map<std::string, std::string> ReleaseFiles(const std::string& version)
{
    std::map<std::string, std::string> files{{"VERSION", version}};
    const bool second = version == "2.0";
    for (int i = 0; i < fileCount; ++i)
    {
        // The seed decides the content: file 10 uses seed 10 in 1.0 and 1010 in 2.0, while an
        // unchanged file has the same seed in both releases. The noise must be repeatable, since
        // expectedFiles() generates it again.
        const bool changed = second && (i == 10 || i == 40);
        files["data/file" + std::to_string(100 + i)] = Noise(40000, static_cast<unsigned>(i + (changed ? 1000 : 0)));
    }
    // The map sorts data/added before data/file100, so in the 2.0 archive the unchanged files come
    // after new data and lie at other offsets than in 1.0. Reuse therefore has to find chunks that
    // moved.
    if (second)
        files["data/added"] = Noise(30000, 5000);
    return files;
}

class DifferentialUpdateRun : public UpdaterRunFixture
{
protected:
    std::string site = folder.file("site");

    std::string writeRelease(const std::string& version) const
    {
        TestZip zip;
        zip.folder("MyProduct/");
        zip.folder("MyProduct/data/");
        for (const auto& [name, content] : ReleaseFiles(version))
            zip.deflatedFile("MyProduct/" + name, content);
        const std::string path = folder.file("MyProduct-" + version + ".zip");
        // The temporary stream is closed at the end of this statement, so the archive is complete
        // before the publishing tool reads it.
        std::ofstream(path, std::ios::binary) << zip.bytes();
        return path;
    }

    // Publishes `version` for the server at `base`; the installer's path in the folder.
    std::string publish(const std::string& version, const std::string& base) const
    {
        const ChildResult published =
            runChild(publishRelease, {"publish-release", "--folder", site, "--base-url", base, "--sku", "my-product",
                                      "--version", version, "--installer", writeRelease(version)});
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // form; the path is returned even when publishing failed.
        EXPECT_EQ(published.exitCode, 0) << published.output;
        // Starts with a slash, so the same string serves as the request path in the server's log
        // and, appended to site, as the file on disk.
        return "/files/soft/my-product/" + version + "/MyProduct-" + version + ".zip";
    }

    ChildResult runUpdater(const std::string& base) const
    {
        return runChild(updater, arguments("my-product", base), environment());
    }

    // Keyed by the path below the product's folder, like expectedFiles(), so a missing or extra
    // file fails the comparison just as changed content does. Digests keep the printed difference
    // short.
    std::map<std::string, std::string> productFiles() const
    {
        std::map<std::string, std::string> files;
        const std::string root = folder.file("downloads/MyProduct");
        for (fs::recursive_directory_iterator it(root), end; fs::exists(root) && it != end; ++it)
            if (fs::is_regular_file(it->path()))
                files[it->path().lexically_relative(root).string()] = Md5Of(readWholeFile(it->path().string()));
        return files;
    }
    static std::map<std::string, std::string> expectedFiles(const std::string& version)
    {
        std::map<std::string, std::string> files;
        for (const auto& [name, content] : ReleaseFiles(version))
            files[name] = Md5Of(content);
        return files;
    }

    // The path holds no version: the base of 2.0 takes the place of that of 1.0.
    std::string baseFolder() const { return folder.file("home/Library/Caches/Corvane/Bases/soft/my-product"); }
};

// The body bytes that nginx's access log (combined form) records for requests of `path` after line `from`.
std::int64_t BytesSent(const std::string& accessLog, const std::string& path, std::size_t from, int* requests)
{
    std::istringstream lines(accessLog);
    std::string line;
    std::int64_t sent = 0;
    for (std::size_t number = 0; std::getline(lines, line); ++number)
    {
        // Numbers start at 0, so with 12 earlier lines, 0 to 11 are skipped and 12 is the first
        // one counted. The space after the path keeps a request for the .blockmap from counting as
        // one for the installer.
        if (number < from || line.find("\"GET " + path + " ") == std::string::npos)
            continue;
        // Finds the quote that closes the request: in "GET /a HTTP/1.1" 206 512 the text after it
        // starts at 206, which gives status 206 and 512 bytes.
        const std::size_t request = line.find("\" ", line.find("\"GET "));
        std::istringstream fields(line.substr(request + 2));
        int status = 0;
        std::int64_t bytes = 0;
        fields >> status >> bytes;
        sent += bytes;
        // Added to, never reset, so the caller can total several paths in one counter that it sets
        // to 0 first.
        ++*requests;
    }
    return sent;
}

std::size_t LineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(DifferentialUpdateRun, TheSecondReleaseIsMadeFromTheFirstAndTheChunksThatChanged)
{
    fs::create_directories(site);
    // Started before anything is published, because its address goes into the release's data.
    NginxServer nginx(site);
    publish("1.0", nginx.baseUrl());
    openToEveryone(site);
    // Adds search permission for other users to the temporary folder and keeps its other bits, so
    // that a server running as another user can reach the site inside.
    fs::permissions(folder.path(), fs::others_exe | fs::add_perms);
    ChildResult first = runUpdater(nginx.baseUrl());
    ASSERT_EQ(first.exitCode, 7) << first.output << log();
    EXPECT_EQ(productFiles(), expectedFiles("1.0"));
    EXPECT_NE(log().find("its installer is downloaded whole"), std::string::npos) << "no base yet";
    const std::string firstInstaller = readWholeFile(site + "/files/soft/my-product/1.0/MyProduct-1.0.zip");
    EXPECT_EQ(Md5Of(readWholeFile(baseFolder() + "/installer")), Md5Of(firstInstaller));
    for (const char* level : {"home/Library/Caches/Corvane/Bases", "home/Library/Caches/Corvane/Bases/soft",
                                     "home/Library/Caches/Corvane/Bases/soft/my-product"})
    {
        struct stat info = {};
        ASSERT_EQ(::stat(folder.file(level).c_str(), &info), 0) << level;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
    }

    const std::size_t before = LineCount(nginx.accessLog());
    const std::string path = publish("2.0", nginx.baseUrl());
    // Needed again, since publishing 2.0 added new files to the site.
    openToEveryone(site);
    ChildResult second = runUpdater(nginx.baseUrl());
    ASSERT_EQ(second.exitCode, 7) << second.output << log();
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    EXPECT_EQ(productFiles(), expectedFiles("2.0"));

    const std::string secondInstaller = readWholeFile(site + path);
    int requests = 0;
    const std::int64_t sent = BytesSent(nginx.accessLog(), path, before, &requests) +
                              BytesSent(nginx.accessLog(), path + ".blockmap", before, &requests);
    // New noise in 2.0 is two files of 40000 bytes and one of 30000, 110000 of about 2430000 bytes
    // or some 4.5 %. The limit of 15 % leaves room for chunks that reach beyond the changed files,
    // the block map and the multipart headers.
    EXPECT_LT(static_cast<double>(sent), 0.15 * static_cast<double>(secondInstaller.size()))
        << sent << " of " << secondInstaller.size() << " bytes sent\n" << nginx.accessLog();
    EXPECT_LE(requests, 4) << nginx.accessLog();
    EXPECT_NE(log().find("Differential download complete"), std::string::npos) << log();
    // A full download would install the same files, so the log has to show that none took place.
    EXPECT_EQ(log().find("falls back to the full download"), std::string::npos) << log();
    EXPECT_EQ(log().find("one range per request"), std::string::npos) << "nginx answers multipart";
    EXPECT_EQ(Md5Of(readWholeFile(baseFolder() + "/installer")), Md5Of(secondInstaller)) << "the new base";
    EXPECT_TRUE(fs::exists(baseFolder() + "/installer.blockmap"));
}

TEST_F(DifferentialUpdateRun, AfterAKilledDifferentialDownloadTheNextRunEndsWithTheRelease)
{
    fs::create_directories(site);
    TestHttpServer server;
    server.serveFolder(site);
    publish("1.0", server.baseUrl());
    ASSERT_EQ(runUpdater(server.baseUrl()).exitCode, 7) << log();

    const std::string path = publish("2.0", server.baseUrl());
    // Set before the updater starts, so that its request for the 2.0 installer meets a server that
    // stops after 120000 body bytes and the kill can land during the download.
    Behaviour hold;
    hold.holdAfter = 120000;
    server.setBehaviour(path, hold);
    const pid_t killed = startUpdater(arguments("my-product", server.baseUrl()));
    // Held inside the answer of its ranges: the chunks before them are in the download folder.
    const std::string download = folder.file("downloads/MyProduct-2.0.zip");
    bool started = false;
    // Waits up to 30 s (600 times 50 ms) for a request with a Range header; one without it would
    // be a whole download, not the differential one under test.
    for (int i = 0; i < 600 && !started; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& request : server.requests())
            started = started || (request.uri == path && request.hasHeader("Range"));
    }
    ASSERT_TRUE(started) << readWholeFile(folder.file("err.txt")) << log();
    // A recorded request does not mean that data has reached the disk yet; this pause gives the
    // updater time to write some.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(killed, SIGKILL);
    int status = 0;
    // Reaping the child makes sure it is gone before its file is measured and the next run starts.
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    // A missing file counts as 0 bytes, so the check below fails with its message instead of an
    // exception from file_size.
    const auto landed = fs::exists(download) ? fs::file_size(download) : 0;
    EXPECT_GT(landed, 0u) << "what was made before the kill stays";

    // The normal behaviour comes back before the held answer is let go and the rerun starts;
    // otherwise the rerun's own request would be held too.
    server.setBehaviour(path, Behaviour());
    server.releaseHeld();
    fs::remove(dump);
    const ChildResult rerun = runUpdater(server.baseUrl());
    ASSERT_EQ(rerun.exitCode, 7) << rerun.output << log();
    EXPECT_EQ(productFiles(), expectedFiles("2.0"));
    // A run starts its download afresh (as for any download): the rerun makes the release again from the
    // base, without falling back.
    EXPECT_NE(log().find("Differential download complete"), std::string::npos) << log();
    EXPECT_EQ(log().find("falls back to the full download"), std::string::npos) << log();
    EXPECT_EQ(Md5Of(readWholeFile(baseFolder() + "/installer")), Md5Of(readWholeFile(site + path)))
        << "the release made after the kill is the published one, byte for byte";
}

} // namespace
} // namespace Corvane::Testing
