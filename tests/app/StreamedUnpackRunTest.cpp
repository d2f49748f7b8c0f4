// Whole runs of the real updater whose ZIP installer is unpacked while it downloads: the entries land in a
// private staging folder as their bytes arrive, reach the product folder only once the download is verified
// and the archive checked, and a damaged, lying or cut archive, or a killed run, never leaves a mix of the old
// release and the new one.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/app/WindowOnScreen.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/Noise.h"
#include "tests/common/TestZip.h"
#include "tests/support/TestHttpServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

// A file's content as a failure message shows it: itself when short, else its size and MD5.
std::string Shown(const std::string& content)
{
    return content.size() <= 40 ? content : std::to_string(content.size()) + " bytes, MD5 " + Md5Of(content);
}

// Every file below `folder` with its content (Shown); empty when there is no such folder.
std::map<std::string, std::string> Files(const std::string& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
    {
        if (fs::is_regular_file(fs::symlink_status(it->path())))
            files[it->path().lexically_relative(folder).string()] = Shown(readWholeFile(it->path().string()));
    }
    return files;
}

// The release 2.0 of the product: a few large files and some small ones, in `Product/`.
std::map<std::string, std::string> NewRelease()
{
    std::map<std::string, std::string> files{{"version", "2.0"}};
    for (int i = 0; i < 4; ++i)
        files["big" + std::to_string(i)] = Noise(1500000, static_cast<unsigned>(i));
    for (int i = 0; i < 20; ++i)
        files["lib/small" + std::to_string(i)] = std::string(3000 + i, static_cast<char>('a' + i));
    return files;
}

std::string Archive(const std::map<std::string, std::string>& files)
{
    TestZip zip;
    zip.folder("Product/");
    zip.folder("Product/lib/");
    for (const auto& [name, content] : files)
        zip.deflatedFile("Product/" + name, content);
    return zip.bytes();
}

// `bytes` with the CRC-32 that the archive's directory gives `name` changed: its local header still matches
// its data, the directory does not.
std::string DirectoryLies(std::string bytes, const std::string& name)
{
    const std::string signature("PK\x01\x02", 4);
    for (std::size_t record = bytes.find(signature); record != std::string::npos;
         record = bytes.find(signature, record + 4))
    {
        const std::size_t length = static_cast<unsigned char>(bytes[record + 28]) |
                                   static_cast<std::size_t>(static_cast<unsigned char>(bytes[record + 29])) << 8;
        if (bytes.compare(record + 46, length, name) == 0 && length == name.size())
        {
            bytes[record + 16] ^= 0x01;
            return bytes;
        }
    }
    ADD_FAILURE() << "no record of " << name;
    return bytes;
}

// `bytes` with one byte in the middle of the stored data of the entry that holds `content` changed.
std::string Damaged(std::string bytes, const std::string& content)
{
    const std::size_t at = bytes.find(content);
    EXPECT_NE(at, std::string::npos);
    bytes[at + content.size() / 2] ^= 0x20;
    return bytes;
}

class StreamedUnpackRun : public UpdaterRunFixture
{
protected:
    TestHttpServer server;
    const std::map<std::string, std::string> older{{"version", "1.0"}, {"big0", "old big0"}, {"mine", "the user's"}};

    void SetUp() override
    {
        UpdaterRunFixture::SetUp();
        installOlder();
    }

    // The product folder holds the old release, and nothing else.
    void installOlder() const
    {
        fs::remove_all(folder.file("downloads/Product"));
        fs::create_directories(folder.file("downloads/Product"));
        for (const auto& [name, content] : older)
            std::ofstream(product(name)) << content;
    }

    std::string product(const std::string& name) const { return folder.file("downloads/Product/" + name); }
    std::map<std::string, std::string> productFiles() const { return Files(folder.file("downloads/Product")); }
    // The old release with the new one's files over it: what a good install leaves (as Files shows it).
    std::map<std::string, std::string> updated(const std::map<std::string, std::string>& newer) const
    {
        std::map<std::string, std::string> files = older;
        for (const auto& [name, content] : newer)
            files[name] = content;
        for (auto& [name, content] : files)
            content = Shown(content);
        return files;
    }

    // A run that starts from nothing but the old release: no download, no record of an earlier run.
    void startAfresh() const
    {
        fs::remove_all(folder.file("downloads"));
        fs::remove_all(folder.file("home"));
        fs::create_directories(folder.file("home"));
        fs::remove(dump);
        installOlder();
    }

    void publish(const std::string& bytes, const std::string& checksum = std::string())
    {
        server.addFile("/files/Product.zip", bytes);
        server.addFile("/api/resources/soft/STREAM/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"STREAM\", \"permalink\": \"" +
                           server.url("/files/Product.zip") +
                           "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", "
                           "\"size\": \"" + std::to_string(bytes.size()) + "\", \"checksum\": \"" +
                           (checksum.empty() ? Md5Of(bytes) : checksum) + "\"}]}");
    }

    // The names in the download folder that start with ".staging-".
    std::vector<std::string> staging() const
    {
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder.file("downloads")), end; it != end; ++it)
        {
            if (it->path().filename().string().rfind(".staging-", 0) == 0)
                names.push_back(it->path().string());
        }
        return names;
    }

    pid_t start() const { return startUpdater(arguments("STREAM", server.baseUrl())); }

    // Runs the updater to its end. A run whose install failed waits for its user, who quits (the click lands
    // on the progress bar until the quit button shows).
    ChildResult runToItsEnd() { return runToItsEnd(server.baseUrl()); }
    ChildResult runToItsEnd(const std::string& serverUrl)
    {
        auto run = std::async(std::launch::async, [this, serverUrl] {
            return runChild(updater, arguments("STREAM", serverUrl), environment());
        });
        for (int i = 0; i < 300 && run.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready; ++i)
        {
            if (const std::optional<WindowPlace> window = FindWindow("STREAM"))
                Click(*window, 375, titleBar + 80);
        }
        return run.get();
    }

    // Waits up to 30 s for `done`.
    static bool eventually(const std::function<bool()>& done)
    {
        for (int i = 0; i < 600; ++i)
        {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Whether a staging folder holds an unpacked file of the new release.
    bool somethingStaged() const
    {
        for (const std::string& path : staging())
        {
            if (fs::exists(path + "/tree/Product/big0"))
                return true;
        }
        return false;
    }
};

// The archive's entries are in the staging folder while the download is still held by the server, and
// nothing of them reaches the product; once the rest arrives, the product is the new release.
TEST_F(StreamedUnpackRun, EntriesAreUnpackedWhileTheDownloadRunsAndLandOnlyAfterIt)
{
    const auto newer = NewRelease();
    const std::string bytes = Archive(newer);
    publish(bytes);
    Behaviour hold;
    hold.holdAfter = static_cast<std::int64_t>(bytes.size()) * 3 / 4;
    server.setBehaviour("/files/Product.zip", hold);

    const pid_t updaterPid = start();
    EXPECT_TRUE(eventually([this] { return somethingStaged(); })) << readWholeFile(folder.file("err.txt"));
    EXPECT_EQ(productFiles(), updated({}));
    server.releaseHeld();
    int status = 0;
    ASSERT_EQ(::waitpid(updaterPid, &status, 0), updaterPid);

    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true)) << readWholeFile(folder.file("err.txt"));
    EXPECT_EQ(productFiles(), updated(newer));
    EXPECT_NE(log().find("were unpacked during its download"), std::string::npos) << log();
    EXPECT_TRUE(staging().empty());
    EXPECT_FALSE(fs::exists(folder.file("downloads/Product.zip")));
    EXPECT_FALSE(fs::exists(folder.file("home/Library/Caches/Corvane/Bases")))
        << "without a block map in the description no base is kept";
}

// Through the real unpack path, each archive ends with the product either fully the new release or
// exactly the old one, and never leaves a staging folder.
TEST_F(StreamedUnpackRun, EachArchiveEndsWithTheOldReleaseOrTheNewOneWhole)
{
    const auto newer = NewRelease();
    TestZip described;
    described.folder("Product/");
    described.deflatedFile("Product/version", "2.0");
    described.describedFile("Product/late", "sizes after the data");
    described.deflatedFile("Product/big0", newer.at("big0"));
    TestZip hostile;
    hostile.deflatedFile("Product/version", "2.0");
    hostile.deflatedFile("Product/big0", newer.at("big0"));
    hostile.file("Product/../escaped", "out of the destination");
    hostile.file("Product/after", "after the hostile entry");
    TestZip stored;
    stored.file("Product/version", "2.0");
    stored.file("Product/big0", newer.at("big0"));
    stored.file("Product/big1", newer.at("big1"));
    struct Case
    {
        const char* what;
        std::string bytes;
        bool installed;
        std::map<std::string, std::string> files; // of the new release, when installed
        Behaviour behaviour;
        std::string checksum;
    };
    Behaviour cutInside;
    cutInside.cutAfter = 2000000;
    cutInside.cutTimes = 1;
    std::vector<Case> cases{
        {"sizes after the data", described.bytes(), true,
         {{"version", "2.0"}, {"late", "sizes after the data"}, {"big0", newer.at("big0")}}, {}, {}},
        {"a cut inside an entry, then a resume", Archive(newer), true, newer, cutInside, {}},
        {"a directory that disagrees with a local header", DirectoryLies(Archive(newer), "Product/big2"), false, {}, {}, {}},
        {"a damaged entry half-way", Damaged(stored.bytes(), newer.at("big1")), false, {}, {}, {}},
        {"a hostile entry after the first ones", hostile.bytes(), false, {}, {}, {}},
        {"an MD5 that does not match", Archive(newer), false, {}, {}, "0123456789abcdef0123456789abcdef"},
    };
    for (const Case& c : cases)
    {
        startAfresh();
        publish(c.bytes, c.checksum);
        server.setBehaviour("/files/Product.zip", c.behaviour);
        const ChildResult result = runToItsEnd();
        EXPECT_EQ(relaunchedWith() == expectedRelaunch(true), c.installed) << c.what << "\n" << result.errors;
        EXPECT_EQ(productFiles(), updated(c.installed ? c.files : std::map<std::string, std::string>{})) << c.what << "\n" << result.errors;
        EXPECT_FALSE(fs::exists(folder.file("downloads/escaped"))) << c.what;
        EXPECT_TRUE(staging().empty()) << c.what;
    }
}

// The user closes the window while the download runs and its entries are being unpacked: the run ends at
// once, the product keeps the old release and the staging folder goes with the run.
TEST_F(StreamedUnpackRun, ACancelDuringTheDownloadLeavesTheOldReleaseAndNoStaging)
{
    const std::string bytes = Archive(NewRelease());
    publish(bytes);
    Behaviour hold;
    hold.holdAfter = static_cast<std::int64_t>(bytes.size()) / 2;
    server.setBehaviour("/files/Product.zip", hold);

    auto run = std::async(std::launch::async,
                          [this] { return runChild(updater, arguments("STREAM", server.baseUrl()), environment()); });
    const std::optional<WindowPlace> window = WaitForWindow("STREAM");
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(eventually([this] { return somethingStaged(); }));
    EXPECT_TRUE(ClickClose(*window));
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const ChildResult result = run.get();
    server.releaseHeld();

    EXPECT_TRUE(relaunchedWith().empty()) << result.errors;
    EXPECT_EQ(productFiles(), updated({}));
    EXPECT_TRUE(staging().empty());
}

// kill -9 while the entries are being unpacked during the download, and again at other moments: the next run
// finds the old release or the new one whole, never a mix, and removes what the killed one left; a last run
// installs the new release.
TEST_F(StreamedUnpackRun, AKilledRunLeavesTheOldReleaseAndTheNextOneInstallsTheNewWhole)
{
    const auto newer = NewRelease();
    const std::string bytes = Archive(newer);
    publish(bytes);
    Behaviour hold;
    hold.holdAfter = static_cast<std::int64_t>(bytes.size()) / 2;
    server.setBehaviour("/files/Product.zip", hold);

    const pid_t first = start();
    EXPECT_TRUE(eventually([this] { return somethingStaged(); }));
    ::kill(first, SIGKILL);
    int status = 0;
    ::waitpid(first, &status, 0);
    EXPECT_EQ(productFiles(), updated({}));
    EXPECT_FALSE(staging().empty()); // left by the killed run

    server.setBehaviour("/files/Product.zip", Behaviour());
    server.releaseHeld();
    // Each killed run is followed by one that finds no release (its server has none): what it finds of the
    // product after its start, which deals with what the killed one left, is the old release or the new one.
    TestHttpServer noRelease;
    for (int delay : {150, 250, 400, 600})
    {
        const pid_t killed = start();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(killed, SIGKILL);
        ::waitpid(killed, &status, 0);
        runToItsEnd(noRelease.baseUrl());
        const auto files = productFiles();
        EXPECT_TRUE(files == updated({}) || files == updated(newer)) << "killed after " << delay << " ms";
        EXPECT_TRUE(staging().empty()) << "killed after " << delay << " ms";
    }
    fs::remove(dump);
    const ChildResult last = runChild(updater, arguments("STREAM", server.baseUrl()), environment());

    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true)) << last.errors;
    EXPECT_EQ(productFiles(), updated(newer));
    EXPECT_TRUE(staging().empty());
}

// kill -9 the moment the product folder first changes: at that very instant it is the old release or the new
// one whole (the user's own file kept), and the next run, which finds no release, leaves it so and removes
// what the killed run left.
TEST_F(StreamedUnpackRun, AKillTheMomentTheProductChangesFindsItWhole)
{
    const auto newer = NewRelease();
    publish(Archive(newer));
    for (int round = 0; round < 3; ++round)
    {
        startAfresh();
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, folder.file("downloads/Product").c_str(),
                                      IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                                          IN_DELETE_SELF | IN_CLOSE_WRITE | IN_ATTRIB),
                  0);
        const pid_t updaterPid = start();
        char events[4096];
        ASSERT_GT(::read(watch, events, sizeof events), 0);
        ::kill(updaterPid, SIGKILL);
        int status = 0;
        ::waitpid(updaterPid, &status, 0);
        ::close(watch);
        const auto atTheKill = productFiles();
        EXPECT_TRUE(atTheKill == updated({}) || atTheKill == updated(newer))
            << "round " << round << ": " << atTheKill.size() << " files";

        TestHttpServer noRelease;
        runToItsEnd(noRelease.baseUrl());
        EXPECT_TRUE(productFiles() == atTheKill) << "round " << round;
        EXPECT_TRUE(staging().empty()) << "round " << round;
    }
}

} // namespace
} // namespace Corvane::Testing
