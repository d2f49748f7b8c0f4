// Whole runs of the real updater against servers that fail in the ways that matter to a user, each checked
// for what the user is left with: the exit code, how the product was relaunched, how long the run took to
// end, and the one line on the standard error stream that says why the update was not installed.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/app/WindowOnScreen.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/support/TestHttpServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

enum class Relaunch
{
    None,       // the product is not started
    Updated,    // started with its own arguments
    NotUpdated  // started with "--disable-auto-update" appended
};

// What the test does while the run goes on.
enum class Act
{
    Nothing,
    CloseWhileDownloading,  // click the close button once some of the installer has arrived
    QuitWhenInstallFails,   // click "Quit" once the failed install shows its buttons
};

class UpdaterOutcome;

// The description of release 2.0 of `sku`, whose installer `bytes` lie at `url`.
std::string DescriptionOf(const std::string& sku, const std::string& url, const std::string& bytes,
                          const std::string& checksum = "")
{
    return "{\"resources\": [{\"product_sku\": \"" + sku + "\", \"permalink\": \"" + url +
           "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", \"size\": \"" +
           std::to_string(bytes.size()) + "\", \"checksum\": \"" + (checksum.empty() ? Md5Of(bytes) : checksum) +
           "\"}]}";
}

struct OutcomeCase
{
    std::string name;
    std::function<void(UpdaterOutcome&)> arrange;
    std::vector<std::string> environment;  // added to the fixture's
    Act act = Act::Nothing;
    int exitCode = 0;
    Relaunch relaunch = Relaunch::None;
    std::string reason;      // in the reason line; empty: the run tells none (it installed the update)
    int secondsToEnd = 15;   // from the start of the run, or from the click when the test acts
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class UpdaterOutcome : public UpdaterRunFixture, public ::testing::WithParamInterface<OutcomeCase>
{
public:
    TestHttpServer server;
    std::string serverUrl = server.baseUrl();
    const std::string sku = "OUTCOME";
    // Threads that change the server's behaviour during the run; joined before the server goes.
    std::vector<std::thread> watchers;

    // The folder of the run's files (downloads, stand-in system root, home).
    TempFolder& files() { return folder; }

    void TearDown() override
    {
        for (std::thread& watcher : watchers)
            watcher.join();
    }
    const std::string descriptionPath = "/api/resources/soft/OUTCOME/mac/latest";

    // Serves `bytes` as the installer (named with `extension`), described with `checksum` (its MD5 by default).
    void publish(const std::string& bytes, const std::string& extension = ".zip", const std::string& checksum = "")
    {
        const std::string file = "/files/" + sku + extension;
        server.addFile(file, bytes);
        server.addFile(descriptionPath, DescriptionOf(sku, server.url(file), bytes, checksum));
    }

    static std::string zipOf(const std::string& name, const std::string& content)
    {
        TestZip zip;
        zip.file(name, content);
        return zip.bytes();
    }

    std::size_t requestsFor(const std::string& path) const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.uri.compare(0, path.size(), path) == 0 ? 1 : 0;
        return n;
    }

    std::vector<std::string> expected(Relaunch relaunch) const
    {
        return relaunch == Relaunch::None ? std::vector<std::string>{}
                                          : expectedRelaunch(relaunch == Relaunch::Updated);
    }

    // Runs while the updater runs: acts as the case says and gives the moment the clock starts for it.
    Clock::time_point act(Act what, const std::future<ChildResult>& run)
    {
        if (what == Act::Nothing)
            return Clock::now();
        const std::optional<WindowPlace> window = WaitForWindow(sku);
        EXPECT_TRUE(window.has_value());
        if (!window)
            return Clock::now();
        if (what == Act::CloseWhileDownloading)
        {
            const std::string partial = folder.file("downloads/" + sku + ".zip");
            for (int i = 0; i < 100 && !(fs::exists(partial) && fs::file_size(partial) > 0); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(ClickClose(*window));
            return Clock::now();
        }
        // The quit button's centre in the 500 x 120 panel; before the buttons show it lands on the bar.
        Clock::time_point clicked = Clock::now();
        for (int i = 0; i < 150 && run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
        {
            clicked = Clock::now();
            EXPECT_TRUE(Click(*window, 375, titleBar + 80));
        }
        return clicked;
    }
};

// The one line that tells why the update was not installed, or empty.
std::string ReasonLine(const std::string& errors, const std::string& sku)
{
    const std::string start = "Update of " + sku + " ";
    const std::size_t at = errors.find(start);
    if (at == std::string::npos)
        return "";
    return errors.substr(at, errors.find('\n', at) - at);
}

TEST_P(UpdaterOutcome, EndsAsTheUserExpects)
{
    const OutcomeCase& c = GetParam();
    if (c.arrange)
        c.arrange(*this);
    std::vector<std::string> env = environment();
    env.insert(env.end(), c.environment.begin(), c.environment.end());

    const Clock::time_point started = Clock::now();
    std::future<ChildResult> run = std::async(std::launch::async, [&] {
        return runChild(updater, UpdaterRunFixture::arguments(sku, serverUrl), env);
    });
    const Clock::time_point from = c.act == Act::Nothing ? started : act(c.act, run);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(c.secondsToEnd + 30)), std::future_status::ready);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
    server.releaseHeld();
    const ChildResult result = run.get();

    EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
    EXPECT_EQ(relaunchedWith(), expected(c.relaunch));
    EXPECT_LE(took.count(), c.secondsToEnd * 1000) << "the run must end by itself in time";
    const std::string reason = ReasonLine(result.errors, sku);
    if (c.reason.empty())
        EXPECT_EQ(reason, "") << result.errors;
    else
    {
        EXPECT_EQ(reason.rfind("Update of " + sku + " not installed: ", 0), 0u) << result.errors;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

void Stall(UpdaterOutcome& t, const std::string& path)
{
    Behaviour stall;
    stall.stallBeforeHead = true;
    t.server.setBehaviour(path, stall);
}

// Stalls the description once the first one has been served: the refresh after the install then waits.
void StallTheRefresh(UpdaterOutcome& t)
{
    t.publish(UpdaterOutcome::zipOf("Product/readme.txt", "2.0"));
    t.watchers.emplace_back([&t] {
        for (int i = 0; i < 400 && t.requestsFor(t.descriptionPath) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        Stall(t, t.descriptionPath);
    });
}

const std::vector<OutcomeCase> cases = {
    {"DeadServer",
     [](UpdaterOutcome& t) {
         TestHttpServer gone;
         t.serverUrl = gone.baseUrl();
     },
     {}, Act::Nothing, 1, Relaunch::None, "127.0.0.1", 10},
    {"StalledDescription", [](UpdaterOutcome& t) { Stall(t, t.descriptionPath); }, {}, Act::Nothing, 1,
     Relaunch::None, "127.0.0.1", 15},
    {"DrippingDescription",
     [](UpdaterOutcome& t) {
         t.publish(UpdaterOutcome::zipOf("a.txt", "content"));
         Behaviour drip;
         drip.dripMilliseconds = 100;
         t.server.setBehaviour(t.descriptionPath, drip);
     },
     {"CORVANE_HTTP_DESCRIPTION_DEADLINE=3"}, Act::Nothing, 1, Relaunch::None, "127.0.0.1", 10},
    {"ChecksumMismatch",
     [](UpdaterOutcome& t) { t.publish(UpdaterOutcome::zipOf("a.txt", "content"), ".zip", std::string(32, '0')); },
     {}, Act::Nothing, 7, Relaunch::NotUpdated, "checksum", 15},
    {"DownloadFolderOfAnotherUser",
     [](UpdaterOutcome& t) {
         t.publish(UpdaterOutcome::zipOf("a.txt", "content"));
         fs::create_directories(t.files().file("downloads"));
         ASSERT_EQ(::chown(t.files().file("downloads").c_str(), 65534, 65534), 0);
     },
     // The archive would be unpacked in the user's own folder, where the product is not
     // (ForeignDownloadFolderRunTest.cpp looks closer).
     {}, Act::Nothing, 7, Relaunch::NotUpdated, "cannot be installed where the product is", 10},
    {"StalledChunkedBodyThenClose",
     [](UpdaterOutcome& t) {
         t.publish(UpdaterOutcome::zipOf("big.bin", std::string(1024 * 1024, 'c')));
         Behaviour stall;
         stall.chunked = true;
         stall.holdAfter = 64 * 1024;
         t.server.setBehaviour("/files/OUTCOME.zip", stall);
     },
     {"CORVANE_HTTP_TIMEOUT=60"}, Act::CloseWhileDownloading, 0, Relaunch::None, "window was closed", 2},
    {"DrippingDownload",
     [](UpdaterOutcome& t) {
         t.publish(UpdaterOutcome::zipOf("big.bin", std::string(256 * 1024, 'd')));
         Behaviour drip;
         drip.dripMilliseconds = 200;
         t.server.setBehaviour("/files/OUTCOME.zip", drip);
     },
     {"CORVANE_HTTP_LOW_SPEED_TIME=4"}, Act::Nothing, 7, Relaunch::NotUpdated, "sent nothing useful", 25},
    {"StalledRefreshAfterInstall", StallTheRefresh, {"CORVANE_HTTP_TIMEOUT=60"}, Act::Nothing, 7, Relaunch::Updated,
     "", 20},
    {"SilentInstallFailsAndTheOpenWorks",
     [](UpdaterOutcome& t) { t.publish("not a disk image", ".dmg"); },
     {}, Act::Nothing, 7, Relaunch::NotUpdated, "install by hand", 15},
    {"SilentInstallFailsAndTheOpenFails",
     [](UpdaterOutcome& t) { t.publish("not a disk image", ".dmg"); },
     {"CORVANE_OPEN_TOOL=/bin/false"}, Act::QuitWhenInstallFails, 0, Relaunch::None, "install", 5},
};

std::string CaseName(const ::testing::TestParamInfo<OutcomeCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Runs, UpdaterOutcome, ::testing::ValuesIn(cases), CaseName);

// Two updaters of one product started together: one downloads and installs, the other waits for it and
// ends by itself within seconds of its outcome. The installer's answer is held until the second updater
// has had time to find the first one at work.
class TwoUpdaters : public UpdaterRunFixture
{
protected:
    std::string secondDump = folder.file("second-relaunched-with");
    // A new server for each run, since a released answer stays released.
    std::unique_ptr<TestHttpServer> server;
    std::string installer;

    struct Both
    {
        ChildResult first, second;
        std::size_t installerRequests = 0;
    };

    void serve()
    {
        server = std::make_unique<TestHttpServer>();
        server->addFile("/files/TWICE.zip", installer);
        server->addFile("/api/resources/soft/TWICE/mac/latest",
                        DescriptionOf("TWICE", server->url("/files/TWICE.zip"), installer));
        Behaviour hold;
        hold.holdAfter = 16;
        server->setBehaviour("/files/TWICE.zip", hold);
    }

    std::size_t installerRequests() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server->requests())
            n += r.uri == "/files/TWICE.zip" ? 1 : 0;
        return n;
    }

    // Starts both, lets the installer go once one of them asks for it, and gives both results once the
    // first of them to end has ended and `whileOneRuns` has run.
    Both runBoth(const std::function<void()>& whileOneRuns = {})
    {
        serve();
        fs::remove(dump);
        fs::remove(secondDump);
        // Each round is a new day: no outcome of an earlier round counts as just installed.
        fs::remove(folder.file("downloads/.updating-soft-TWICE"));
        std::vector<std::string> secondEnv = environment();
        for (std::string& entry : secondEnv)
            if (entry.rfind("ARGV_DUMP_FILE=", 0) == 0)
                entry = "ARGV_DUMP_FILE=" + secondDump;
        const auto start = [this](const std::vector<std::string>& env) {
            return std::async(std::launch::async,
                              [this, env] { return runChild(updater, arguments("TWICE", server->baseUrl()), env); });
        };
        std::future<ChildResult> first = start(environment());
        std::future<ChildResult> second = start(secondEnv);
        for (int i = 0; i < 200 && installerRequests() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        server->releaseHeld();
        const Clock::time_point released = Clock::now();
        while (first.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
               second.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
               Clock::now() - released < std::chrono::seconds(30))
        {
        }
        EXPECT_LE(Clock::now() - released, std::chrono::seconds(10)) << "one ends by itself soon";
        if (whileOneRuns)
            whileOneRuns();
        EXPECT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return Both{first.get(), second.get(), installerRequests()};
    }

    std::vector<std::string> secondRelaunch() const { return relaunchedWith(secondDump); }
};

TEST_F(TwoUpdaters, OneInstallsTheOtherEndsAsUpdated)
{
    TestZip zip;
    zip.file("Product/readme.txt", std::string(64 * 1024, '2'));
    installer = zip.bytes();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const Both both = runBoth();
        EXPECT_EQ(both.first.exitCode, 7) << both.first.output << both.first.errors;
        EXPECT_EQ(both.second.exitCode, 7) << both.second.output << both.second.errors;
        EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
        EXPECT_EQ(secondRelaunch(), expectedRelaunch(true));
        EXPECT_EQ(both.installerRequests, 1u) << "one updater downloads and installs, the other waits";
        const std::string lines = ReasonLine(both.first.errors, "TWICE") + "|" + ReasonLine(both.second.errors, "TWICE");
        EXPECT_NE(lines.find("installed by another updater"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("not installed"), std::string::npos) << lines;
    }
}

TEST_F(TwoUpdaters, WhenTheInstallFailsBothEndAsNotUpdated)
{
    // It verifies, but it is no archive: the install refuses it, and that updater ends by itself.
    installer = "this is not a ZIP archive";
    const Both both = runBoth();
    EXPECT_EQ(both.installerRequests, 1u);
    EXPECT_EQ(both.first.exitCode, 7) << both.first.errors;
    EXPECT_EQ(both.second.exitCode, 7) << both.second.errors;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(false));
    EXPECT_EQ(secondRelaunch(), expectedRelaunch(false));
    const std::string lines = ReasonLine(both.first.errors, "TWICE") + "|" + ReasonLine(both.second.errors, "TWICE");
    EXPECT_NE(lines.find("could not be unpacked"), std::string::npos) << lines;
    EXPECT_NE(lines.find("another updater of this product could not install the update: the downloaded archive"),
              std::string::npos)
        << lines;
}

// An updater started after another one has ended is a run of its own: what the earlier one recorded, however
// recent, does not count as an install by another updater during this run (without update keys the release
// is then installed again, as any described release is).
TEST_F(TwoUpdaters, ARunAfterAnotherHasEndedIsARunOfItsOwn)
{
    TestZip zip;
    zip.file("Product/readme.txt", "2.0");
    installer = zip.bytes();
    serve();
    server->releaseHeld();
    const auto run = [this] { return runChild(updater, arguments("TWICE", server->baseUrl()), environment()); };

    const ChildResult first = run();
    EXPECT_EQ(first.exitCode, 7) << first.errors;
    EXPECT_TRUE(fs::exists(folder.file("downloads/.updating-soft-TWICE")));
    const ChildResult second = run();
    EXPECT_EQ(second.exitCode, 7) << second.errors;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    EXPECT_EQ(installerRequests(), 2u) << "no other updater held the product during the second run";
    EXPECT_EQ(ReasonLine(second.errors, "TWICE"), "") << second.errors;
}

} // namespace
} // namespace Corvane::Testing
