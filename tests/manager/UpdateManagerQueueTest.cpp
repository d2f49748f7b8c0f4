// Queue mode: one download at a time, the others waiting in order.
#include "tests/manager/ManagerFixture.h"

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

// Puts two products behind a manager made with makeManager(1) and checks which one downloads,
// which one waits and in what order the journal records it. Set-up holds A's transfer after 64
// KiB, so A is still under way when a test launches B. The tests then release the hold, swap it
// for a 404 or launch B with priority, and tick the manager until the expected states appear. Full
// journals are compared, so afterSetUp supplies the four entries that adding the products has
// already left.
class ManagerQueueTest : public ManagerTest
{
protected:
    // A has to be larger than the 64 KiB hold, otherwise its transfer could finish before B is
    // launched and nothing would have to wait.
    std::string zipA = zipOf("a.bin", std::string(8 * 1024 * 1024, 'a'));
    std::string zipB = zipOf("b.bin", std::string(512 * 1024, 'b'));

    void SetUp() override
    {
        ManagerTest::SetUp();
        publish("A", zipA);
        publish("B", zipB);
        Behaviour hold;
        hold.holdAfter = 64 * 1024;
        server.setBehaviour(installerPath("A"), hold);
        // The descriptions must be on the server by now, because AddProduct reads them at once.
        makeManager(1);
        manager->AddProduct(product("A"));
        manager->AddProduct(product("B"));
    }

    // The events of the set-up (both products added), followed by `then`.
    static std::vector<std::string> afterSetUp(const std::vector<std::string>& then)
    {
        std::vector<std::string> all = {"changed A update needed", "list", "changed B update needed", "list"};
        all.insert(all.end(), then.begin(), then.end());
        return all;
    }

    // Compares the whole URI, so a request with a query string would not count. Installer requests
    // carry none, unlike those for descriptions.
    std::size_t requestsFor(const std::string& path) const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.uri == path ? 1 : 0;
        return n;
    }
};

TEST_F(ManagerQueueTest, SecondProductWaitsAndStartsWhenTheFirstCompletes)
{
    ASSERT_TRUE(manager->LaunchDownload({"A", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(manager->LaunchDownload({"B", "soft"}, LaunchFlags::Restart, "", ""));
    EXPECT_EQ(status("A"), ProductStatus::DownloadInProgress);
    EXPECT_EQ(status("B"), ProductStatus::WaitingForOtherDownloads);
    // Relaunching the front product keeps it at the front: B still waits and never downloads beside A.
    releaseHeldSoon();
    ASSERT_TRUE(manager->LaunchDownload({"A", "soft"}, LaunchFlags::Restart, "", ""));
    EXPECT_EQ(status("B"), ProductStatus::WaitingForOtherDownloads);
    manager->UpdateStates();
    // The status alone could hide a transfer started too early; zero requests for B's installer
    // rules that out.
    EXPECT_EQ(requestsFor(installerPath("B")), 0u);
    ASSERT_TRUE(tickUntil([&] { return status("B") == ProductStatus::InstallerAvailable; }));
    EXPECT_EQ(status("A"), ProductStatus::InstallerAvailable);
    EXPECT_EQ(readWholeFile(downloaded("A.zip")), zipA);
    EXPECT_EQ(readWholeFile(downloaded("B.zip")), zipB);
    EXPECT_EQ(journal.milestones(), afterSetUp({"progress A completed", "changed A installer available",
                                                "progress B completed", "changed B installer available"}));
}

TEST_F(ManagerQueueTest, FailureOfTheFirstStartsTheNext)
{
    Behaviour missing;
    missing.status = 404;
    // Takes the place of the hold from the set-up, so A fails instead of stalling.
    server.setBehaviour(installerPath("A"), missing);
    ASSERT_TRUE(manager->LaunchDownload({"A", "soft"}, 0, "", ""));
    ASSERT_TRUE(manager->LaunchDownload({"B", "soft"}, 0, "", ""));
    // No tick has run since A's launch, so its failure has not been noticed yet and B still waits.
    EXPECT_EQ(status("B"), ProductStatus::WaitingForOtherDownloads);
    ASSERT_TRUE(tickUntil([&] { return status("B") == ProductStatus::InstallerAvailable; }));
    EXPECT_EQ(status("A"), ProductStatus::DownloadError);
    EXPECT_EQ(journal.milestones(),
              afterSetUp({"changed A download error", "progress B completed", "changed B installer available"}));
}

TEST_F(ManagerQueueTest, PriorityPausesTheFirstAndStartsTheSecond)
{
    ASSERT_TRUE(manager->LaunchDownload({"A", "soft"}, 0, "", ""));
    // Once the file exists A's transfer has really begun, so the priority launch interrupts a
    // running download.
    ASSERT_TRUE(tickUntil([&] { return fs::exists(downloaded("A.zip")); }));
    releaseHeldSoon();
    ASSERT_TRUE(manager->LaunchDownload({"B", "soft"}, LaunchFlags::Priority, "", ""));
    EXPECT_EQ(status("B"), ProductStatus::DownloadInProgress);
    ASSERT_TRUE(tickUntil([&] { return status("A") == ProductStatus::DownloadPaused; }));
    ASSERT_TRUE(tickUntil([&] { return status("B") == ProductStatus::InstallerAvailable; }));
    // B's completion starts A again, from where it stopped.
    ASSERT_TRUE(tickUntil([&] { return status("A") == ProductStatus::InstallerAvailable; }));
    // Equal bytes show that the pause and the resumption neither lost nor repeated a part.
    EXPECT_EQ(readWholeFile(downloaded("A.zip")), zipA);
    // A's pause is seen on the first tick after B's launch, before anything of B.
    EXPECT_EQ(journal.milestones(),
              afterSetUp({"progress A paused", "changed A download paused", "progress B completed",
                          "changed B installer available", "progress A completed", "changed A installer available"}));
}

} // namespace
} // namespace Corvane::Testing
