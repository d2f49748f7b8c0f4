// The updater window driven tick by tick (as its timer would) against the test server: what it shows,
// when it asks to quit and with which relaunch flags, how long a failure's reason stays up, and where two
// windows go.
#include "platform/DownloadFolderService.h"
#include "platform/PlatformService.h"
#include "platform/SystemRoot.h"
#include "tests/common/FakeDownloadFolder.h"
#include "tests/common/Md5Of.h"
#include "tests/common/CoutCapture.h"
#include "tests/common/Noise.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/support/TestHttpServer.h"
#include "ui/DetailText.h"
#include "ui/UpdaterLookAndFeel.h"
#include "ui/UpdaterWindow.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::ProductStatus;

class UpdaterWindowTest : public ::testing::Test
{
protected:
    TempFolder folder;
    ScopedEnv root{"CORVANE_INSTALL_HELPER_ROOT", folder.file("system")};
    ScopedEnv services{"CORVANE_XPC_SERVICE_DIR", folder.file("services")};
    ScopedEnv helperTools{"CORVANE_HELPER_TOOLS_DIR", folder.file("no-helper-here")};
    FakeDownloadFolder downloads{folder.file("downloads")};
    Platform::ScopedService<Platform::DownloadFolderService> downloadSeam{downloads};
    TestHttpServer server;
    Updater::UpdaterLookAndFeel lookAndFeel;
    std::unique_ptr<Updater::UpdaterWindow> window;

    void SetUp() override
    {
        fs::create_directories(folder.file(std::string("system") + Platform::productFolderPath));
        fs::create_directories(folder.file("services"));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    }
    void TearDown() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Describes release 2.0 of `sku` with `bytes` as its installer (a file ending in `extension`), named
    // `name` when one is given, with `checksum` (the installer's own by default).
    void publish(const std::string& bytes, const std::string& name = "", const std::string& checksum = "",
                 const std::string& sku = "SKU1", const std::string& extension = ".zip")
    {
        server.addFile("/files/" + sku + extension, bytes);
        server.addFile("/api/resources/soft/" + sku + "/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"" + sku + "\", " +
                           (name.empty() ? "" : "\"name\": \"" + name + "\", ") + "\"permalink\": \"" +
                           server.url("/files/" + sku + extension) + "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", " +
                           "\"size\": \"" + std::to_string(bytes.size()) + "\", \"checksum\": \"" +
                           (checksum.empty() ? Md5Of(bytes) : checksum) + "\"}]}");
    }

    Updater::UpdaterWindow& start()
    {
        window = std::make_unique<Updater::UpdaterWindow>("SKU1", server.baseUrl(), "");
        EXPECT_TRUE(window->start());
        return *window;
    }

    // Ticks until `done`, for at most 20 seconds.
    static bool tickUntil(Updater::UpdaterWindow& w, const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
        {
            w.tick();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Starts the window for a 4 MiB installer whose every answer is cut after 100 KiB.
    Updater::UpdaterWindow& startWithAnInstallerCutEveryTime()
    {
        publish(zipOf("big.bin", std::string(4 * 1024 * 1024, 'x')));
        Behaviour cut;
        cut.cutAfter = 100 * 1024;
        cut.resetOnCut = true;
        server.setBehaviour("/files/SKU1.zip", cut);
        return start();
    }

    std::size_t installerRequests() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.uri == "/files/SKU1.zip" ? 1 : 0;
        return n;
    }

    ProductStatus status() { return window->getManager().GetStatus({"SKU1", "soft"}); }

    // Ticks the window (as its timer does) until `done`, for at most 20 seconds.
    bool tickUntil(const std::function<bool()>& done) { return tickUntil(*window, done); }

    static std::string zipOf(const std::string& name, const std::string& content)
    {
        TestZip zip;
        zip.file(name, content);
        return zip.bytes();
    }
};

TEST_F(UpdaterWindowTest, SuccessfulRunAsksToQuitOnceWithTheRelaunchFlags)
{
    publish(zipOf("Product/readme.txt", "hello"));
    Updater::UpdaterWindow& w = start();
    EXPECT_EQ(w.getPanel().getMessage(), "Downloading latest version...");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.getPanel().getWidth(), 500);
    EXPECT_EQ(w.getPanel().getHeight(), 120);

    ASSERT_TRUE(tickUntil([&] { return w.isQuitRequested(); }));
    EXPECT_TRUE(w.relaunch);
    EXPECT_TRUE(w.installSucceeded);
    EXPECT_EQ(w.getPanel().getMessage(), "Install in progress...");
    EXPECT_FALSE(fs::exists(folder.file("downloads/SKU1.zip"))) << "the downloaded installer is removed";
    EXPECT_EQ(readWholeFile(folder.file("downloads/Product/readme.txt")), "hello");

    // Once the run is over, ticks do nothing more: no new download, no other message.
    const std::size_t requests = server.requests().size();
    for (int i = 0; i < 10; ++i)
        w.tick();
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(w.getPanel().getMessage(), "Install in progress...");
}

TEST_F(UpdaterWindowTest, SixthInterruptionFailsTheUpdate)
{
    Updater::UpdaterWindow& w = startWithAnInstallerCutEveryTime();
    ASSERT_TRUE(tickUntil([&] { return w.isQuitRequested(); }));
    EXPECT_EQ(w.getPanel().getMessage(), "Update failed.");
    EXPECT_TRUE(w.relaunch);
    EXPECT_FALSE(w.installSucceeded);
    EXPECT_EQ(installerRequests(), 6u);
}

// A resumption that the manager refuses (here the download folder became writable by everyone after the
// download started) ends the update as failed instead of leaving "Downloading latest version..." up.
TEST_F(UpdaterWindowTest, RefusedResumptionFailsTheUpdate)
{
    Updater::UpdaterWindow& w = startWithAnInstallerCutEveryTime();
    // Before the first tick, which sees the interruption and asks for the resumption.
    fs::permissions(folder.file("downloads"), fs::perms::all_all);
    ASSERT_TRUE(tickUntil([&] { return w.isQuitRequested(); }));
    EXPECT_EQ(w.getPanel().getMessage(), "Update failed.");
    EXPECT_TRUE(w.relaunch);
    EXPECT_FALSE(w.installSucceeded);
    EXPECT_EQ(installerRequests(), 1u) << "the refused resumption fetched nothing";
}

// An install that ends in "install error" (the installer changed after its verification) shows the
// failure with both buttons; "Launch Installer" hands it over again and hides them meanwhile.
TEST_F(UpdaterWindowTest, InstallErrorShowsTheButtonsAndTheRetryHidesThem)
{
    // A checked installer whose silent install fails and which cannot be opened for the user either: a
    // person may try it again by hand.
    publish("not a disk image", "", "", "SKU1", ".dmg");
    ScopedEnv opener{"CORVANE_OPEN_TOOL", std::string("/bin/false")};
    Updater::UpdaterWindow& w = start();
    ASSERT_TRUE(tickUntil([&] { return status() == ProductStatus::InstallerStart; }));
    EXPECT_EQ(w.getPanel().getMessage(), "Install in progress...");

    std::ostringstream printed;
    std::streambuf* console = std::cout.rdbuf(printed.rdbuf());
    const bool failed = tickUntil([&] { return w.getPanel().buttonsShown(); });
    std::cout.rdbuf(console);
    ASSERT_TRUE(failed);
    EXPECT_EQ(status(), ProductStatus::InstallError);
    EXPECT_EQ(w.getPanel().getMessage(), "Install failed.");
    EXPECT_FALSE(w.getPanel().getProgressBar().isVisible());
    EXPECT_FALSE(w.isQuitRequested());
    EXPECT_EQ(printed.str().find("Update status not handled"), std::string::npos);
    // The reason shows under the buttons while the window waits for its user.
    w.tick();
    EXPECT_NE(w.getOutcome().line().find("not installed"), std::string::npos) << w.getOutcome().line();
    EXPECT_EQ(w.getPanel().getDetail(), juce::String(w.getOutcome().line()));

    // The click arrives through the message loop; the window's own timer stays out of it.
    w.stop();
    w.getPanel().getInstallButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_FALSE(w.getPanel().buttonsShown()) << "no second hand-over while the retry runs";
    EXPECT_EQ(status(), ProductStatus::InstallerStart);
    EXPECT_FALSE(w.getManager().GetProductInfo({"SKU1", "soft"}).installer.silent) << "opened for the user";
    w.tick();
    EXPECT_EQ(w.getPanel().getDetail(), "SKU1 2.0") << "the retry installs the product again";
    ASSERT_TRUE(tickUntil([&] { return w.getPanel().buttonsShown(); }));
    EXPECT_FALSE(w.relaunch);
}

// An installer changed after its download fails its check at install: it is deleted, never offered by
// "Launch Installer", and the run ends by itself as a failed update.
TEST_F(UpdaterWindowTest, InstallerThatFailsItsCheckEndsTheRunWithoutButtons)
{
    publish(zipOf("Product/readme.txt", "hello"));
    Updater::UpdaterWindow& w = start();
    ASSERT_TRUE(tickUntil([&] { return status() == ProductStatus::InstallerStart; }));
    // Changed before the install thread checks it again.
    folder.write("downloads/SKU1.zip", "changed after the download");

    ASSERT_TRUE(tickUntil([&] { return w.isQuitRequested(); }));
    EXPECT_FALSE(w.getPanel().buttonsShown());
    EXPECT_EQ(w.getPanel().getMessage(), "Update failed.");
    EXPECT_TRUE(w.relaunch);
    EXPECT_FALSE(w.installSucceeded);
    EXPECT_NE(w.getOutcome().line().find("does not match its checksum and was deleted"), std::string::npos)
        << w.getOutcome().line();
    EXPECT_FALSE(fs::exists(folder.file("downloads/SKU1.zip")));
    EXPECT_FALSE(fs::exists(folder.file("downloads/SKU1.zip.confirm")));
}

// A failed run shows its reason (the line the run prints at its end) under the progress bar, and keeps the
// window up with it for the time CORVANE_REASON_SECONDS sets; closing the window ends that time at once.
struct ReasonCase
{
    const char* name;
    const char* seconds;
    bool closeDuringPause;
    bool held;  // the run does not ask to quit as soon as it has failed
};

TEST_F(UpdaterWindowTest, FailureShowsItsReasonUnderTheBarForTheSetTime)
{
    const ReasonCase cases[] = {
        {"no pause", "0", false, false},
        {"short pause ends by itself", "1.5", false, true},
        {"closing ends a long pause", "600", true, true},
    };
    publish(zipOf("a.txt", "content"), "", std::string(32, '0'));
    for (const ReasonCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedEnv pause{"CORVANE_REASON_SECONDS", std::string(c.seconds)};
        Updater::UpdaterWindow& w = start();
        std::optional<CoutCapture> errors(std::in_place, std::cerr);
        ASSERT_TRUE(tickUntil([&] { return w.isQuitRequested(); }));
        w.tick();
        const std::string told = errors->text();
        errors.reset();
        const std::string line = w.getOutcome().line();
        if (c.held)
        {
            EXPECT_EQ(told, line + "\n") << "told when the pause begins, not only at its end";
        }
        EXPECT_NE(line.find("not installed: "), std::string::npos) << line;
        EXPECT_NE(line.find("checksum"), std::string::npos) << line;
        EXPECT_EQ(w.getPanel().getDetail(), juce::String(line));
        EXPECT_EQ(w.getPanel().getMessage(), "Update failed.");
        EXPECT_EQ(w.isQuitAsked(), !c.held);
        if (c.closeDuringPause)
        {
            w.closeButtonPressed();
            EXPECT_TRUE(w.isQuitAsked());
            EXPECT_EQ(w.getOutcome().line(), line) << "the reason stays the failure's";
        }
        ASSERT_TRUE(tickUntil([&] { return w.isQuitAsked(); }));
        EXPECT_EQ(w.getPanel().getDetail(), juce::String(line));
        window.reset();
        fs::remove_all(folder.file("downloads"));
    }
}

// A failure found before the window shows (here a download folder that others may write to) shows its
// reason and waits as well.
TEST_F(UpdaterWindowTest, FailureBeforeTheWindowShowsShowsItsReasonToo)
{
    ScopedEnv pause{"CORVANE_REASON_SECONDS", std::string("600")};
    publish(zipOf("a.txt", "content"));
    fs::create_directories(folder.file("downloads"));
    fs::permissions(folder.file("downloads"), fs::perms::all_all);
    Updater::UpdaterWindow& w = start();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isQuitRequested());
    w.tick();
    EXPECT_FALSE(w.isQuitAsked());
    const std::string line = w.getOutcome().line();
    EXPECT_NE(line.find("download folder"), std::string::npos) << line;
    EXPECT_EQ(w.getPanel().getDetail(), juce::String(line));
    EXPECT_TRUE(server.requests().empty());
}

// Under the bar: the product's name from the description and the version, and while it downloads the
// bytes so far of how many (a description without a name: the SKU, see the next test).
TEST_F(UpdaterWindowTest, DetailLineNamesTheProductAndTellsTheDownloadsProgress)
{
    const std::string installer = zipOf("big.bin", Noise(4 * 1024 * 1024, 7));
    publish(installer, "Larkspur Studio");
    Behaviour hold;
    hold.holdAfter = 300 * 1024;
    server.setBehaviour("/files/SKU1.zip", hold);
    Updater::UpdaterWindow& w = start();
    // "Larkspur Studio 2.0 - 307 kB of 4.2 MB" (the last bytes may still be on their way), then with the
    // time left once the speed is known.
    const std::regex held("Larkspur Studio 2\\.0 - (\\d+) kB of " +
                          Updater::DetailText::bytes(static_cast<std::int64_t>(installer.size())) + "(, about .+ left)?");
    std::smatch match;
    std::string detail;
    ASSERT_TRUE(tickUntil([&] {
        detail = w.getPanel().getDetail().toStdString();
        return std::regex_match(detail, match, held) && std::stoi(match[1].str()) >= 250;
    })) << detail;
    EXPECT_LE(std::stoi(match[1].str()), 307) << detail;
    server.releaseHeld();
    ASSERT_TRUE(tickUntil([&] { return w.isQuitRequested(); }));
    EXPECT_TRUE(w.installSucceeded);
    EXPECT_EQ(w.getPanel().getDetail().toStdString().rfind("Larkspur Studio 2.0", 0), 0u) << w.getPanel().getDetail();
}

// Two updaters of one user: the second window goes where it does not cover the first; a window that has
// gone leaves its place to the next.
TEST_F(UpdaterWindowTest, ASecondWindowDoesNotCoverTheFirst)
{
    FakeDownloadFolder withOwnFolder{folder.file("downloads"), folder.file("home/Caches/Downloads")};
    Platform::ScopedService<Platform::DownloadFolderService> seam{withOwnFolder};
    publish(zipOf("a.txt", "content"));
    publish(zipOf("b.txt", "content"), "", "", "SKU2");
    Behaviour hold;
    hold.holdAfter = 16;
    server.setBehaviour("/files/SKU1.zip", hold);
    server.setBehaviour("/files/SKU2.zip", hold);

    auto first = std::make_unique<Updater::UpdaterWindow>("SKU1", server.baseUrl(), "");
    ASSERT_TRUE(first->start());
    Updater::UpdaterWindow second("SKU2", server.baseUrl(), "");
    ASSERT_TRUE(second.start());
    EXPECT_EQ(first->getPlace(), 0);
    EXPECT_EQ(second.getPlace(), 1);
    EXPECT_TRUE(first->isVisible() && second.isVisible());
    EXPECT_FALSE(first->getBounds().intersects(second.getBounds()))
        << first->getBounds().toString() << " and " << second.getBounds().toString();
    const juce::Rectangle<int> screen =
        juce::Desktop::getInstance().getDisplays().getDisplayForRect(first->getBounds())->userArea;
    EXPECT_TRUE(screen.contains(second.getBounds())) << second.getBounds().toString();
    EXPECT_EQ(first->getBounds().getCentreX(), screen.getCentreX()) << "the first one in the centre";
    // A description without a product name: the SKU names the product.
    EXPECT_TRUE(tickUntil(second, [&] { return second.getPanel().getDetail().startsWith("SKU2 2.0 - "); }))
        << second.getPanel().getDetail();

    const juce::Rectangle<int> firstPlace = first->getBounds();
    first.reset();
    window = std::make_unique<Updater::UpdaterWindow>("SKU1", server.baseUrl(), "");
    ASSERT_TRUE(window->start());
    EXPECT_EQ(window->getPlace(), 0);
    EXPECT_EQ(window->getBounds(), firstPlace);
    server.releaseHeld();
}

TEST_F(UpdaterWindowTest, NothingToUpdateRefusesToStart)
{
    server.addFile("/api/resources/soft/SKU1/mac/latest", "{\"resources\": []}");
    window = std::make_unique<Updater::UpdaterWindow>("SKU1", server.baseUrl(), "");
    EXPECT_FALSE(window->start());
    EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace Corvane::Testing
