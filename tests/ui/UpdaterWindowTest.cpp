// The updater window driven tick by tick (as its timer would) against the test server: what it shows,
// when it asks to quit and with which relaunch flags.
#include "platform/DownloadFolderService.h"
#include "platform/PlatformService.h"
#include "platform/SystemRoot.h"
#include "tests/common/FakeDownloadFolder.h"
#include "tests/common/Md5Of.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/support/TestHttpServer.h"
#include "ui/UpdaterLookAndFeel.h"
#include "ui/UpdaterWindow.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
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

    void publish(const std::string& bytes)
    {
        server.addFile("/files/SKU1.zip", bytes);
        server.addFile("/api/resources/soft/SKU1/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"SKU1\", \"permalink\": \"" +
                           server.url("/files/SKU1.zip") + "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", " +
                           "\"size\": \"" + std::to_string(bytes.size()) + "\", \"checksum\": \"" + Md5Of(bytes) +
                           "\"}]}");
    }

    Updater::UpdaterWindow& start()
    {
        window = std::make_unique<Updater::UpdaterWindow>("SKU1", server.baseUrl(), "");
        EXPECT_TRUE(window->start());
        return *window;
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
    bool tickUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
        {
            window->tick();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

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
    publish(zipOf("Product/readme.txt", "hello"));
    Updater::UpdaterWindow& w = start();
    ASSERT_TRUE(tickUntil([&] { return status() == ProductStatus::InstallerStart; }));
    EXPECT_EQ(w.getPanel().getMessage(), "Install in progress...");
    // Changed before the install thread checks it again.
    folder.write("downloads/SKU1.zip", "changed after the download");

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

    // The click arrives through the message loop; the window's own timer stays out of it.
    w.stop();
    w.getPanel().getInstallButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_FALSE(w.getPanel().buttonsShown()) << "no second hand-over while the retry runs";
    EXPECT_EQ(status(), ProductStatus::InstallerStart);
    EXPECT_FALSE(w.getManager().GetProductInfo({"SKU1", "soft"}).installer.silent) << "opened for the user";
    ASSERT_TRUE(tickUntil([&] { return w.getPanel().buttonsShown(); }));
    EXPECT_FALSE(w.relaunch);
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
