// Whole runs of the real updater executable in a real window (the test command gives it an X server),
// against a resources server on loopback, with a stand-in product as the relaunch target.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/app/WindowOnScreen.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/support/ProxyServer.h"
#include "tests/support/TestHttpServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

// Runs the updater against a loopback server and checks the whole path from resource description
// to download, install and relaunch. A test publishes an installer, may set how the server or a
// proxy misbehaves, runs the updater in the fixture's folders, and then looks at the exit code,
// the product's recorded arguments, the files left behind and the requests the server saw. Exit
// code 7 comes with a relaunch, whose arguments tell success from failure; 0 and 1 come without
// one. Tests that work the window run the updater on another thread.
class UpdaterRun : public UpdaterRunFixture
{
protected:
    TestHttpServer server;

    // Hides the fixture's method of the same name so that tests can leave out the address; an
    // empty `serverUrl` means this test's own server.
    std::vector<std::string> arguments(const std::string& sku, const std::string& serverUrl = "") const
    {
        return UpdaterRunFixture::arguments(sku, serverUrl.empty() ? server.baseUrl() : serverUrl);
    }

    // Serves `bytes` as the installer of `sku` (named with `extension`), described with `checksum` (its own
    // MD5 by default).
    void publish(const std::string& sku, const std::string& bytes, const std::string& checksum = "",
                 const std::string& extension = ".zip")
    {
        server.addFile("/files/" + sku + extension, bytes);
        // The description carries the size as a string and links to the file added above. Passing
        // a `checksum` that differs from the MD5 of `bytes` gives a download that arrives whole
        // but fails verification.
        server.addFile("/api/resources/soft/" + sku + "/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"" + sku + "\", \"permalink\": \"" +
                           server.url("/files/" + sku + extension) +
                           "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", "
                           "\"size\": \"" +
                           std::to_string(bytes.size()) + "\", \"checksum\": \"" +
                           (checksum.empty() ? Md5Of(bytes) : checksum) + "\"}]}");
    }

    static std::string zipOf(const std::string& name, const std::string& content)
    {
        TestZip zip;
        zip.file(name, content);
        return zip.bytes();
    }

    // Counts exact matches of the .zip path only, so an installer published with another extension
    // gives 0. Resumed requests count as well as first ones.
    std::size_t installerRequests(const std::string& sku) const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.uri == "/files/" + sku + ".zip" ? 1 : 0;
        return n;
    }
};

TEST_F(UpdaterRun, ZipUpdateInstallsAndRelaunchesTheProduct)
{
    publish("SKU1", zipOf("Product/readme.txt", "new version"));
    const ChildResult result = runChild(updater, arguments("SKU1"), environment());
    EXPECT_EQ(result.exitCode, 7) << "the process became the product; output: " << result.output;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    // Unpacked beside the download; the downloaded installer and its confirmation are gone.
    EXPECT_EQ(readWholeFile(folder.file("downloads/Product/readme.txt")), "new version");
    EXPECT_FALSE(fs::exists(folder.file("downloads/SKU1.zip")));
    EXPECT_FALSE(fs::exists(folder.file("downloads/SKU1.zip.confirm")));
}

TEST_F(UpdaterRun, NothingToUpdateEndsWithOneWithoutRelaunch)
{
    std::string deadServer;
    {
        // The address outlives the server, which is destroyed at the end of this block, so a run
        // using it finds nobody to answer.
        TestHttpServer gone;
        deadServer = gone.baseUrl();
    }
    // A valid answer that lists no resources: there is nothing to download, and the run must end
    // just as it does with the dead server.
    server.addFile("/api/resources/soft/SKU1/mac/latest", "{\"resources\": []}");
    for (const std::string& url : {server.baseUrl(), deadServer})
    {
        const ChildResult result = runChild(updater, arguments("SKU1", url), environment());
        EXPECT_EQ(result.exitCode, 1) << url;
        EXPECT_TRUE(relaunchedWith().empty()) << url;
        EXPECT_FALSE(fs::exists(folder.file("downloads/SKU1.zip"))) << url;
    }
}

TEST_F(UpdaterRun, UpdateThroughAProxy)
{
    ProxyServer proxy;
    publish("SKU1", zipOf("Product/readme.txt", "through the proxy"));
    // The local variable hides the method of the same name from its own declaration on, so the
    // call has to be qualified.
    std::vector<std::string> environment = UpdaterRunFixture::environment();
    environment.push_back("http_proxy=" + proxy.url());
    const ChildResult result = runChild(updater, arguments("SKU1"), environment);
    EXPECT_EQ(result.exitCode, 7) << "the process became the product; output: " << result.output;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    EXPECT_EQ(readWholeFile(folder.file("downloads/Product/readme.txt")), "through the proxy");
    // A client sends the absolute URL in the request line only when it talks to a proxy, so this
    // shows the download did not go directly to the server.
    EXPECT_TRUE(proxy.received("GET " + server.url("/files/SKU1.zip") + " HTTP/1.1")) << proxy.log();
}

TEST_F(UpdaterRun, ProxyThatRefusesOrIsDownEndsTheRunAsADeadServer)
{
    ProxyServer closed(ProxyServerOptions::refusingAll());
    const std::string down = ProxyServer::unreachableUrl();
    publish("SKU1", zipOf("Product/readme.txt", "never fetched"));
    // One proxy answers with a refusal, the other cannot be reached at all; both must end the run
    // with 1 and no relaunch.
    for (const std::string& proxyUrl : {closed.url(), down})
    {
        std::vector<std::string> environment = UpdaterRunFixture::environment();
        environment.push_back("http_proxy=" + proxyUrl);
        const ChildResult result = runChild(updater, arguments("SKU1"), environment);
        EXPECT_EQ(result.exitCode, 1) << proxyUrl;
        EXPECT_TRUE(relaunchedWith().empty()) << proxyUrl;
    }
    // The server is up and has the update, so an empty request list proves that the updater did
    // not fall back to a direct connection.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(closed.received("GET " + server.url("/api/resources/soft/SKU1/mac/latest?architecture=intel") +
                                " HTTP/1.1"))
        << closed.log();
}

TEST_F(UpdaterRun, DownloadThatFailsVerificationRelaunchesWithUpdatesOff)
{
    publish("SKU1", zipOf("a.txt", "content"), std::string(32, '0'));
    const ChildResult result = runChild(updater, arguments("SKU1"), environment());
    EXPECT_EQ(result.exitCode, 7) << result.output;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(false));
}

TEST_F(UpdaterRun, DownloadCutSixTimesGivesUp)
{
    // Six pieces of 100 KiB make 600 KiB, far short of 4 MiB, so resuming cannot complete the file
    // before the tries run out. The archive must stay larger than that for the test to hold.
    publish("SKU1", zipOf("big.bin", std::string(4 * 1024 * 1024, 'x')));
    Behaviour cut;
    cut.cutAfter = 100 * 1024;
    cut.resetOnCut = true;
    server.setBehaviour("/files/SKU1.zip", cut);
    const ChildResult result = runChild(updater, arguments("SKU1"), environment());
    EXPECT_EQ(result.exitCode, 7) << result.output;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(false));
    EXPECT_EQ(installerRequests("SKU1"), 6u) << "the first try and five resumptions";
}

TEST_F(UpdaterRun, DownloadCutTwiceResumesAndSucceeds)
{
    const std::string bytes = zipOf("big.bin", std::string(1024 * 1024, 'y'));
    publish("SKU1", bytes);
    Behaviour cut;
    cut.cutAfter = 200 * 1024;
    cut.resetOnCut = true;
    // Two cuts at 200 KiB leave more than half of the 1 MiB content for the third request, which
    // is not cut; hence the 3 requests expected below.
    cut.cutTimes = 2;
    server.setBehaviour("/files/SKU1.zip", cut);
    const ChildResult result = runChild(updater, arguments("SKU1"), environment());
    EXPECT_EQ(result.exitCode, 7) << result.output;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    EXPECT_EQ(installerRequests("SKU1"), 3u);
    EXPECT_TRUE(fs::exists(folder.file("downloads/big.bin")));
}

TEST_F(UpdaterRun, FailedInstallKeepsTheWindowAndQuitEndsWithoutRelaunch)
{
    // A download that verifies and passes every check, whose silent install fails and which cannot be opened
    // for the user either: a person may try it again by hand.
    publish("NOOPEN", std::string("not a disk image"), "", ".dmg");
    std::vector<std::string> env = environment();
    // /bin/false always exits with a failure, so handing the installer to the system's opener
    // fails too.
    env.push_back("CORVANE_OPEN_TOOL=/bin/false");
    // runChild blocks until the updater ends, so it runs on another thread while this one clicks.
    // The lambda uses `env` by reference, which is sound because `run` is declared later, is
    // destroyed first, and waits for the thread when destroyed.
    auto run = std::async(std::launch::async, [&] { return runChild(updater, arguments("NOOPEN"), env); });
    const std::optional<WindowPlace> window = WaitForWindow("NOOPEN");
    ASSERT_TRUE(window.has_value());
    // The 500 x 120 panel has a border of 1 on each side: 1 + 500 + 1 = 502, with the title bar
    // added to the height.
    EXPECT_EQ(window->width, 502);
    EXPECT_EQ(window->height, 1 + titleBar + 120 + 1);
    // The quit button's centre in the 500 x 120 panel is (375, 80); it shows once the install has failed
    // (before that the click lands on the progress bar).
    for (int i = 0; i < 100 && run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
        ASSERT_TRUE(Click(*window, 375, titleBar + 80));
    const ChildResult result = run.get();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(relaunchedWith().empty());
    EXPECT_TRUE(fs::exists(folder.file("downloads/NOOPEN.dmg"))) << "the failed installer stays for a retry";
    EXPECT_NE(log().find("The window offers to launch the installer by hand"), std::string::npos) << log();
}

TEST_F(UpdaterRun, WindowClosedDuringTheDownloadEndsQuietlyAndTheNextRunStartsOver)
{
    const std::string bytes = zipOf("big.bin", std::string(2 * 1024 * 1024, 'z'));
    publish("CLOSED", bytes);
    Behaviour hold;
    // The server stops after 256 KiB of a 2 MiB file, which keeps the download unfinished for as
    // long as the test needs to find and close the window.
    hold.holdAfter = 256 * 1024;
    server.setBehaviour("/files/CLOSED.zip", hold);
    auto run = std::async(std::launch::async, [&] { return runChild(updater, arguments("CLOSED"), environment()); });
    const std::optional<WindowPlace> window = WaitForWindow("CLOSED");
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(ClickClose(*window));
    // The server still holds the rest of the file: the run ends without waiting for it, with what it
    // received kept on disk.
    const ChildResult closed = run.get();
    // This must come after get(): released earlier, the rest of the file could arrive and the run
    // would no longer show that closing the window ends it.
    server.releaseHeld();
    EXPECT_EQ(closed.exitCode, 0) << closed.output;
    EXPECT_TRUE(relaunchedWith().empty());
    EXPECT_FALSE(fs::exists(folder.file("downloads/CLOSED.zip.confirm")));
    // Less than 256 KiB is allowed, since the window may close before all that was sent is
    // written. file_size throws when the file is missing, so this also checks that the partial
    // file was kept.
    EXPECT_LE(fs::file_size(folder.file("downloads/CLOSED.zip")), 256u * 1024u);

    // A default Behaviour replaces the hold, so the second run gets the file without interruption.
    server.setBehaviour("/files/CLOSED.zip", Behaviour{});
    const ChildResult again = runChild(updater, arguments("CLOSED"), environment());
    EXPECT_EQ(again.exitCode, 7) << again.output;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    // Started over: the installer fetched whole, not resumed.
    EXPECT_EQ(installerRequests("CLOSED"), 2u);
    const std::vector<RecordedRequest> requests = server.requests();
    // Searching from the back finds the second run's request; the first one belongs to the closed
    // run and would prove nothing about resuming.
    const auto lastInstallerRequest = std::find_if(requests.rbegin(), requests.rend(), [](const RecordedRequest& r) {
        return r.uri == "/files/CLOSED.zip";
    });
    ASSERT_NE(lastInstallerRequest, requests.rend());
    // A resumed download would name its starting offset in Range; an empty value means that the
    // whole file was asked for, despite the partial one on disk.
    EXPECT_EQ(lastInstallerRequest->header("Range"), "");
    EXPECT_EQ(readWholeFile(folder.file("downloads/big.bin")), std::string(2 * 1024 * 1024, 'z'));
}

} // namespace
} // namespace Corvane::Testing
