// Whole runs of the real updater looked at on the screen: what a user reads in the window while it
// downloads and, after a failure, why the update was not installed, read off a picture of the screen by OCR;
// and where the windows of two updaters that run at once go.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/app/WindowOnScreen.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/Noise.h"
#include "tests/common/TestZip.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace Corvane::Testing {
namespace {

using Clock = std::chrono::steady_clock;

class UpdaterWindowRun : public UpdaterRunFixture
{
protected:
    // Serves release 2.0 of `sku` (named `name` when one is given) from `server`: a 1 MiB archive held after
    // its first bytes until the test lets it go, described with `checksum` (its own MD5 by default).
    static void publishHeld(TestHttpServer& server, const std::string& sku, const std::string& name,
                            const std::string& checksum = "")
    {
        TestZip zip;
        zip.file("big.bin", Noise(1024 * 1024, 11));
        const std::string bytes = zip.bytes();
        const std::string file = "/files/" + sku + ".zip";
        server.addFile(file, bytes);
        server.addFile("/api/resources/soft/" + sku + "/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"" + sku + "\", " +
                           (name.empty() ? "" : "\"name\": \"" + name + "\", ") + "\"permalink\": \"" +
                           server.url(file) + "\", \"version\": \"2.0\", \"resources_site_link\": " +
                           "\"http://example.invalid/\", \"size\": \"" + std::to_string(bytes.size()) +
                           "\", \"checksum\": \"" + (checksum.empty() ? Md5Of(bytes) : checksum) + "\"}]}");
        Behaviour hold;
        hold.holdAfter = 16;
        server.setBehaviour(file, hold);
    }

    // This run's environment with the reason shown for `seconds`.
    std::vector<std::string> environmentWithPause(const std::string& seconds) const
    {
        std::vector<std::string> env = environment();
        for (std::string& entry : env)
            if (entry.rfind("CORVANE_REASON_SECONDS=", 0) == 0)
                entry = "CORVANE_REASON_SECONDS=" + seconds;
        return env;
    }

    std::future<ChildResult> startRun(const std::string& sku, const std::string& serverUrl,
                                      const std::vector<std::string>& env) const
    {
        return std::async(std::launch::async,
                          [this, sku, serverUrl, env] { return runChild(updater, arguments(sku, serverUrl), env); });
    }

    // Reads the window on the screen until its text holds every one of `words` (in any case), for at most
    // `seconds`; gives the last text read.
    std::string readUntil(const WindowPlace& window, const std::vector<std::string>& words, int seconds) const
    {
        std::string text;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end)
        {
            text = ReadText(window, folder.path().string());
            std::string lower = text;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (std::all_of(words.begin(), words.end(),
                            [&lower](const std::string& word) { return lower.find(word) != std::string::npos; }))
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return text;
    }
};

// The installer arrives, but its checksum is not the described one: the window says so, in the words of the
// line the run prints, and keeps saying it (here for a minute) until the user closes it.
TEST_F(UpdaterWindowRun, TheReasonOfAFailureCanBeReadOnTheScreen)
{
    ASSERT_EQ(std::system("command -v tesseract >/dev/null"), 0) << "tesseract-ocr is needed (tools/setup-debian.sh)";
    TestHttpServer server;
    publishHeld(server, "READABLE", "Larkspur Studio", std::string(32, '0'));
    std::future<ChildResult> run = startRun("READABLE", server.baseUrl(), environmentWithPause("60"));

    const std::optional<WindowPlace> window = WaitForWindow("READABLE");
    ASSERT_TRUE(window.has_value());
    const std::string downloading = readUntil(*window, {"larkspur studio 2.0", "of 1.0 mb"}, 20);
    EXPECT_NE(downloading.find("Downloading latest version"), std::string::npos) << downloading;
    EXPECT_NE(downloading.find("Larkspur Studio 2.0"), std::string::npos) << downloading;

    server.releaseHeld();
    const std::string failed = readUntil(*window, {"update failed", "not installed", "checksum"}, 20);
    EXPECT_NE(failed.find("Update failed."), std::string::npos) << failed;
    EXPECT_NE(failed.find("READABLE not installed"), std::string::npos) << failed;
    EXPECT_NE(failed.find("did not match its checksum"), std::string::npos) << failed;
    EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the run waits while it shows";

    ASSERT_TRUE(ClickClose(*window));
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "closing ends the wait";
    const ChildResult result = run.get();
    EXPECT_EQ(result.exitCode, 7) << "the process became the product; " << result.errors;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(false));
    EXPECT_NE(result.errors.find("Update of READABLE not installed: "), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("did not match its checksum."), std::string::npos) << result.errors;
}

// Two updaters at once: the second one's window does not cover the first one's.
TEST_F(UpdaterWindowRun, TwoWindowsAtOnceDoNotOverlap)
{
    TestHttpServer firstServer, secondServer;
    publishHeld(firstServer, "FIRSTWIN", "");
    publishHeld(secondServer, "SECONDWIN", "");
    std::future<ChildResult> first = startRun("FIRSTWIN", firstServer.baseUrl(), environment());
    const std::optional<WindowPlace> firstWindow = WaitForWindow("FIRSTWIN");
    std::future<ChildResult> second = startRun("SECONDWIN", secondServer.baseUrl(), environment());
    const std::optional<WindowPlace> secondWindow = WaitForWindow("SECONDWIN");
    ASSERT_TRUE(firstWindow.has_value());
    ASSERT_TRUE(secondWindow.has_value());
    const auto overlap = [](const WindowPlace& a, const WindowPlace& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    EXPECT_FALSE(overlap(*firstWindow, *secondWindow))
        << firstWindow->x << "," << firstWindow->y << " " << firstWindow->width << "x" << firstWindow->height
        << " and " << secondWindow->x << "," << secondWindow->y << " " << secondWindow->width << "x"
        << secondWindow->height;
    EXPECT_GT(secondWindow->width, 400);
    EXPECT_GT(secondWindow->height, 150);

    EXPECT_TRUE(ClickClose(*secondWindow));
    EXPECT_TRUE(ClickClose(*firstWindow));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    firstServer.releaseHeld();
    secondServer.releaseHeld();
    EXPECT_EQ(first.get().exitCode, 0);
    EXPECT_EQ(second.get().exitCode, 0);
}

} // namespace
} // namespace Corvane::Testing
