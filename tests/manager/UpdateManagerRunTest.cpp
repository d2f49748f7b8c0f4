// The manager driven as the window drives it, against the test server and the real install thread.
#include "tests/manager/ManagerFixture.h"
#include "tests/support/ProxyServer.h"

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

// Takes products through adding, downloading, pausing, installing, cancelling and several
// failures, and checks the status together with the journal, the log, the files on disk and the
// requests the server received. A description has to be served before AddProduct, which reads it
// immediately; a later change to it reaches the manager through RefreshProduct. Launches and stops
// return before their work is done, and its end shows only while the test ticks the manager.
// Journals are mostly compared as whole sequences, so tests with several phases clear the journal
// between them.
TEST_F(ManagerTest, WholeRunFromAddProductToInstallComplete)
{
    const std::string zip = zipOf("Product/readme.txt", "hello");
    publish("SKU1", zip);
    makeManager();

    manager->AddProduct(product("SKU1"));
    EXPECT_EQ(status("SKU1"), ProductStatus::UpdateNeeded);
    // Adding a product announces its new state first and the list second, once each.
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"changed SKU1 update needed", "list"}));
    const auto requests = server.requests();
    // An assertion that ends the test, since the next line indexes the first element.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, descriptionPath("SKU1") + "?architecture=intel");

    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    // The state changes within the launch itself, before any tick.
    EXPECT_EQ(status("SKU1"), ProductStatus::DownloadInProgress);
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_EQ(readWholeFile(downloaded("SKU1.zip")), zip);
    // This file next to the archive marks a verified download: it is absent after a failed
    // checksum, and a later manager finds the installer available from what is left on disk.
    EXPECT_TRUE(fs::exists(downloaded("SKU1.zip.confirm")));
    // The download folder is private to its owner.
    EXPECT_EQ(fs::status(folder.file("downloads")).permissions() & 077, 0);

    ASSERT_TRUE(manager->LaunchInstall({"SKU1", "soft"}, 1, "", folder.file("Applications"), ""));
    // This state is visible right after the launch but has no journal entry of its own: the
    // expected list goes from installer available straight to install in progress.
    EXPECT_EQ(status("SKU1"), ProductStatus::InstallerStart);
    // Waits for the last entry rather than for a status, so that the list entry from the closing
    // refresh is already in the journal when the sequence is compared.
    ASSERT_TRUE(tickUntil([&] { return journal.has("finished SKU1 install"); }));
    EXPECT_EQ(readWholeFile(folder.file("Applications/Product/readme.txt")), "hello");

    // Download, hand-over, the end of the install seen once the installer is back, then its refresh.
    std::vector<std::string> expected = {"changed SKU1 update needed", "list",
                                         "progress SKU1 completed", "changed SKU1 installer available",
                                         "changed SKU1 install in progress", "changed SKU1 install complete",
                                         "list", "finished SKU1 install"};
    EXPECT_EQ(journal.milestones(), expected);
    EXPECT_TRUE(log.contains("State for product SKU1 (soft) switch from download in progress to installer available"));
    EXPECT_TRUE(
        log.contains("Installation of SKU1" + downloaded("SKU1.zip") + " complete with status install complete"));
}

// The content is 8 MiB and the server holds after 1 MiB, so the pause is bound to fall inside the
// transfer. The partial file must then be larger than 0 and smaller than the archive, and the
// second launch must complete it.
TEST_F(ManagerTest, PausedDownloadResumesToTheSameBytes)
{
    const std::string zip = zipOf("big.bin", std::string(8 * 1024 * 1024, 'p'));
    publish("SKU1", zip);
    Behaviour hold;
    hold.holdAfter = 1024 * 1024;
    server.setBehaviour(installerPath("SKU1"), hold);
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    // Most of what comes before the hold is on its way to the file: the pause comes after it, so the
    // resumption uses a range.
    const auto& downloader = *manager->GetProductInfo({"SKU1", "soft"}).downloader;
    // Half of the hold is 512 KiB, a size the transfer reaches while the server is still sending.
    // The downloader is read through a reference into the product's record, and only here, before
    // the stop.
    ASSERT_TRUE(tickUntil([&] { return downloader.GetSize() >= hold.holdAfter / 2; })) << downloader.GetSize();

    releaseHeldSoon();
    // The stop only asks for the pause; the paused status, the journal entries and a settled file
    // size come with the ticks that follow.
    ASSERT_TRUE(manager->StopDownload({"SKU1", "soft"}));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::DownloadPaused));
    EXPECT_EQ(journal.milestones(), (std::vector<std::string>{"changed SKU1 update needed", "list",
                                                              "progress SKU1 paused", "changed SKU1 download paused"}));
    // From here on the journal holds the second phase alone, which keeps the later comparison free
    // of the pause.
    journal.clear();
    const auto partial = fs::file_size(downloaded("SKU1.zip"));
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, zip.size());

    // A default behaviour lifts the hold, so that the rest of the archive can arrive without
    // another release.
    server.setBehaviour(installerPath("SKU1"), Behaviour{});
    // Leaves the resumption as the only request on record, so the Range header checked below is
    // surely its own.
    server.clearRequests();
    // Launched with 0 instead of Restart: this launch continues the partial file, as its Range
    // header shows.
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_EQ(readWholeFile(downloaded("SKU1.zip")), zip);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].hasHeader("Range")) << "a paused download resumes";
    EXPECT_EQ(journal.milestones(),
              (std::vector<std::string>{"progress SKU1 completed", "changed SKU1 installer available"}));
}

// A connection cut after 200 KiB of 1 MiB of content counts as interrupted, not as a download
// error like a 404 or a wrong checksum. The next launch with 0 starts straight from that state and
// must end with the full archive.
TEST_F(ManagerTest, InterruptedDownloadIsAnnouncedAndResumes)
{
    const std::string zip = zipOf("big.bin", std::string(1024 * 1024, 'i'));
    publish("SKU1", zip);
    Behaviour cut;
    cut.cutAfter = 200 * 1024;
    cut.resetOnCut = true;
    server.setBehaviour(installerPath("SKU1"), cut);
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::DownloadInterrupted));
    EXPECT_TRUE(journal.has("progress SKU1 interrupted"));
    EXPECT_TRUE(journal.has("changed SKU1 download interrupted"));
    // Adds the order to the two checks above, and shows that nothing else was announced.
    EXPECT_EQ(journal.milestones(),
              (std::vector<std::string>{"changed SKU1 update needed", "list", "progress SKU1 interrupted",
                                        "changed SKU1 download interrupted"}));
    journal.clear();

    server.setBehaviour(installerPath("SKU1"), Behaviour{});
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_EQ(readWholeFile(downloaded("SKU1.zip")), zip);
    EXPECT_EQ(journal.milestones(),
              (std::vector<std::string>{"progress SKU1 completed", "changed SKU1 installer available"}));
}

// Covers both sides of the file lock: first this updater holds the downloaded archive, then a
// foreign lock does. While the foreign lock lasts, neither a cancel nor a restarted download may
// change the archive, and the cancel must work as soon as the lock is gone.
TEST_F(ManagerTest, FilesAnotherUpdaterHoldsAreNeitherDeletedNorWritten)
{
    const std::string zip = zipOf("a.txt", std::string(100 * 1024, 'l'));
    publish("SKU1", zip);
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    const std::string file = downloaded("SKU1.zip");
    // From the end of its download on, the file stays this updater's until its install.
    EXPECT_FALSE(ForeignFileLock(file).held());

    // A later run finds the file complete and holds nothing until it installs or cancels.
    makeManager();
    // No download was launched by this manager: the status comes from the archive and confirmation
    // file the earlier one left in the folder.
    manager->AddProduct(product("SKU1"));
    ASSERT_EQ(status("SKU1"), ProductStatus::InstallerAvailable);
    {
        // Another updater of the same product, sharing the download folder, installs the file.
        ForeignFileLock other(file);
        // Proves that the new manager does not hold the file. Without the foreign lock in place,
        // the refusals checked below would mean nothing.
        ASSERT_TRUE(other.held());
        // A refused cancel must leave the pair whole: with only one of the two files removed, the
        // state on disk would no longer match the download.
        EXPECT_FALSE(manager->CancelDownload({"SKU1", "soft"}));
        EXPECT_TRUE(log.contains("Could not cancel download for SKU1: \"" + file + "\" is in use by another process"));
        EXPECT_EQ(readWholeFile(file), zip);
        EXPECT_TRUE(fs::exists(file + ".confirm"));

        // A restarted download of it cannot take the file either: it ends interrupted, the file untouched.
        server.clearRequests();
        // The launch itself still succeeds; that the file is taken shows only in the status
        // reached by ticking.
        ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
        ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::DownloadInterrupted));
        EXPECT_EQ(readWholeFile(file), zip);
        // The lock is tried before the server is contacted, so not a single request goes out.
        EXPECT_TRUE(server.requests().empty());
    }
    // Once the other updater has let go, the cancel deletes.
    EXPECT_TRUE(manager->CancelDownload({"SKU1", "soft"}));
    // Both files go together, so no confirmation is left behind for an archive that no longer
    // exists.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file + ".confirm"));
}

// Follows the lock through a whole cycle: kept after the download, carried into the install, free
// once that ends, then taken again by new downloads. ForeignFileLock serves as the probe: held()
// is false while this updater has the file and true once it is free.
TEST_F(ManagerTest, DownloadedFileStaysLockedUntilItsInstallEnds)
{
    const std::string zip = zipOf("Product/readme.txt", "locked");
    publish("SKU1", zip);
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    const std::string file = downloaded("SKU1.zip");
    // Idle ticks between download and install must not let go of the lock; five of them give a
    // premature release the chance to show.
    for (int i = 0; i < 5; ++i)
        manager->UpdateStates();
    EXPECT_FALSE(ForeignFileLock(file).held()) << "no other updater gets between the download and the install";

    // The install runs under the lock it carried, and lets go of it when it ends.
    ASSERT_TRUE(manager->LaunchInstall({"SKU1", "soft"}, 1, "", folder.file("Applications"), ""));
    // The probe below is valid only after the install has ended, since the lock lasts until then.
    ASSERT_TRUE(tickUntil([&] { return journal.has("finished SKU1 install"); }));
    EXPECT_EQ(readWholeFile(folder.file("Applications/Product/readme.txt")), "locked");
    // The probe is a temporary that is gone at the end of the statement, so it does not keep the
    // file from the launch that follows.
    EXPECT_TRUE(ForeignFileLock(file).held());

    // A download launched again takes the file back from its own carried lock, not from another updater.
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    // The launch before this one found the file free after the install; this one finds it locked
    // by the download that has just finished. Both have to succeed.
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_FALSE(log.contains("left to the other process that holds its lock"));
    // The manager's own lock does not stand in the way of its cancel, unlike a foreign one.
    EXPECT_TRUE(manager->CancelDownload({"SKU1", "soft"}));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ManagerTest, FailedChecksumEndsInDownloadErrorClearedByTheNextLaunch)
{
    const std::string zip = zipOf("a.txt", std::string(100 * 1024, 'c'));
    // The last argument replaces the checksum in the description, so the archive arrives in full
    // but does not match it.
    publish("SKU1", zip, ".zip", std::string(32, '0'));
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::DownloadError));
    EXPECT_TRUE(journal.has("changed SKU1 download error"));
    EXPECT_FALSE(fs::exists(downloaded("SKU1.zip.confirm")));
    // A failed download leaves only the change of state, with no progress entry as for a pause, an
    // interruption or a completion.
    EXPECT_EQ(journal.milestones(),
              (std::vector<std::string>{"changed SKU1 update needed", "list", "changed SKU1 download error"}));
    journal.clear();

    // A launch from the error cancels first and downloads again (and fails again: nothing has changed).
    server.clearRequests();
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::DownloadError));
    // One request means the archive was fetched again and the description was not: a launch works
    // with the record as it stands.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(journal.milestones(), (std::vector<std::string>{"changed SKU1 download error"}));
    journal.clear();

    // The server mends its description; the next launch downloads it again with the new checksum.
    publish("SKU1", zip);
    // Needed before the launch, which would otherwise check against the old checksum still in the
    // record.
    ASSERT_TRUE(manager->RefreshProduct({"SKU1", "soft"}));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_EQ(readWholeFile(downloaded("SKU1.zip")), zip);
    // The refresh adds a list entry but no change of state: the product stays in download error
    // until the launch clears it.
    EXPECT_EQ(journal.milestones(),
              (std::vector<std::string>{"list", "progress SKU1 completed", "changed SKU1 installer available"}));
}

// The archive downloads and matches its checksum here; failing to write the confirmation file is
// enough on its own to turn the result into a download error.
TEST_F(ManagerTest, ConfirmFileThatCannotBeWrittenIsADownloadError)
{
    const std::string zip = zipOf("a.txt", "content");
    publish("SKU1", zip);
    makeManager();
    manager->AddProduct(product("SKU1"));
    // A folder where the confirmation file should go: writing it fails.
    fs::create_directories(downloaded("SKU1.zip.confirm/inside"));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::DownloadError));
    EXPECT_TRUE(log.contains("Could not write the confirmation file for SKU1"));
}

// Two ways to stay unknown, each with its own log message: the description is served but names
// another product, or there is no description at all.
TEST_F(ManagerTest, ProductTheServerDoesNotKnowStaysUnknown)
{
    server.addFile(descriptionPath("SKU1"),
                   "{\"resources\": [" + element("OTHER", "2.0", "/files/x.zip", "x", Md5Of("x")) + "]}");
    makeManager();
    manager->AddProduct(product("SKU1"));
    EXPECT_EQ(status("SKU1"), ProductStatus::Unknown);
    EXPECT_TRUE(log.contains("Server gave an unknown sku/product_id: \n[LOG] ## sku = OTHER\n[LOG] ## product_id = "));
    // The product is in the manager's records despite the useless description, so the launch is
    // refused for its status and not because the key is missing.
    EXPECT_FALSE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
    EXPECT_TRUE(log.contains(" Attempt to launch download for SKU1 (soft/SKU1) but status is unknown"));

    // No description at all for the product.
    manager->AddProduct(product("SKU2"));
    EXPECT_EQ(status("SKU2"), ProductStatus::Unknown);
    EXPECT_TRUE(log.contains(" Could not get product information for SKU2: invalid response (no response or invalid "
                             "json format"));
}

TEST_F(ManagerTest, ServerThatIsDownStopsTheRequests)
{
    std::string deadUrl;
    {
        // The server lives only inside this block. Its address stays well formed afterwards, but
        // nothing listens there any more.
        TestHttpServer gone;
        deadUrl = gone.baseUrl();
    }
    makeManager(0, deadUrl);
    manager->AddProduct(product("SKU1"));
    EXPECT_EQ(status("SKU1"), ProductStatus::Unknown);
    EXPECT_TRUE(log.contains(" Could not connect to resources server."));
    // A key that was never added throws, whereas SKU1 has a record even though its server could
    // not be reached.
    EXPECT_THROW(manager->GetProductInfo({"SKU9", "soft"}), std::out_of_range);
}

TEST_F(ManagerTest, DescriptionAndDownloadGoThroughTheProxy)
{
    ProxyServer proxy;
    // Set before the manager is made, so that the description request of AddProduct already goes
    // through the proxy.
    ScopedEnv httpProxy("http_proxy", proxy.url());
    const std::string zip = zipOf("Product/readme.txt", "through the proxy");
    publish("SKU1", zip);
    makeManager();
    manager->AddProduct(product("SKU1"));
    EXPECT_EQ(status("SKU1"), ProductStatus::UpdateNeeded);
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_EQ(readWholeFile(downloaded("SKU1.zip")), zip);
    // A proxy is asked with the full URL instead of the path alone. The exact list also shows that
    // each of the two transfers passed through it once.
    EXPECT_EQ(proxy.requestLines(),
              (std::vector<std::string>{"GET " + server.url(descriptionPath("SKU1")) + "?architecture=intel HTTP/1.1",
                                        "GET " + server.url(installerPath("SKU1")) + " HTTP/1.1"}));
}

TEST_F(ManagerTest, ProxyThatRefusesOrIsDownStopsTheRequestsAsAServerThatIsDown)
{
    ProxyServer closed(ProxyServerOptions::refusingAll());
    const std::string down = ProxyServer::unreachableUrl();
    // The product is published on a working server, so an unknown status can only come from the
    // proxy.
    publish("SKU1", zipOf("a.txt", "content"));
    for (const std::string& proxyUrl : {closed.url(), down})
    {
        // Without this, messages logged in the first pass could satisfy the checks of the second.
        log.clear();
        ScopedEnv httpProxy("http_proxy", proxyUrl);
        // Each pass gets a fresh manager, made while its own proxy setting is in force.
        makeManager();
        manager->AddProduct(product("SKU1"));
        EXPECT_EQ(status("SKU1"), ProductStatus::Unknown) << proxyUrl;
        EXPECT_TRUE(log.contains(" Could not connect to resources server.")) << proxyUrl;
        EXPECT_TRUE(log.contains("through proxy " + proxyUrl + " (http_proxy)")) << proxyUrl;
    }
    // After both passes the server has seen nothing: a proxy that fails is not bypassed with a
    // direct connection.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ManagerTest, LaunchDownloadRefusesAnUpToDateProductUnlessRestarted)
{
    const std::string zip = zipOf("a.txt", "content");
    publish("SKU1", zip);
    makeManager();
    ScannedProduct installed = product("SKU1");
    // With this version installed, the published release gives up to date instead of update
    // needed.
    installed.installedVersion = "2.0";
    manager->AddProduct(installed);
    EXPECT_EQ(status("SKU1"), ProductStatus::UpToDate);
    EXPECT_FALSE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
    EXPECT_TRUE(log.contains(" Attempt to launch download for SKU1 (soft/SKU1) but status is up-to-date"));
    // Restart overrides the refusal that the same launch with 0 has just met.
    EXPECT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    // Waits for the confirmation file rather than for a status, which is enough to show that the
    // download ran to its end.
    EXPECT_TRUE(tickUntil([&] { return fs::exists(downloaded("SKU1.zip.confirm")); }));
    // An unknown key makes the launch return false and log a message, where GetProductInfo throws.
    EXPECT_FALSE(manager->LaunchDownload({"NOPE", "soft"}, 0, "", ""));
    EXPECT_TRUE(log.contains("Could not find product info for NOPE while launching download"));
}

} // namespace
} // namespace Corvane::Testing
