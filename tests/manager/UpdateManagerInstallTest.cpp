// Installs seen from the manager: an installer held by the install thread, the mode an installer was
// downloaded in, and descriptions or statuses that change under a running download.
#include "tests/common/GatedOpenService.h"
#include "tests/manager/ManagerFixture.h"

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

// A package that is opened for the user (a non-silent install): the open waits until the test releases it,
// so the install thread holds the installer meanwhile.
TEST_F(ManagerTest, HeldInstallerIsLeftAloneUntilItComesBack)
{
    GatedOpenService opener;
    Platform::ScopedService<Platform::OpenFileService> openSeam{opener};
    const std::string package = "a package of the product";
    publish("SKU1", package, ".pkg");
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));

    opener.hold();
    ASSERT_TRUE(manager->LaunchInstall({"SKU1", "soft"}, 0, "", "", ""));
    manager->UpdateStates();
    opener.waitForCalls(1);
    const ProductKey key{"SKU1", "soft"};
    EXPECT_EQ(manager->GetStatus(key), ProductStatus::InstallInProgress);

    // Nothing may hand the installer over again or delete the file being installed.
    EXPECT_FALSE(manager->LaunchInstall(key, 1, "", "", ""));
    EXPECT_FALSE(manager->CancelDownload(key));
    EXPECT_FALSE(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""));
    EXPECT_TRUE(log.contains("Could not cancel download for SKU1: its installer is being installed"));
    ASSERT_TRUE(manager->RefreshProduct(key));
    for (int i = 0; i < 10; ++i)
        manager->UpdateStates();
    EXPECT_TRUE(fs::exists(downloaded("SKU1.pkg")));
    EXPECT_EQ(manager->GetStatus(key), ProductStatus::InstallInProgress);
    EXPECT_FALSE(journal.has("changed SKU1 install complete")) << "the end of the install is not seen before it ends";

    opener.release();
    ASSERT_TRUE(tickUntil([&] { return journal.has("finished SKU1 install"); }));
    EXPECT_TRUE(journal.has("changed SKU1 install complete"));
    EXPECT_EQ(opener.opened().size(), 1u) << "handed over once";
    EXPECT_NE(manager->GetStatus(key), ProductStatus::InstallInProgress);
}

// Components that a silent install would treat one by one: downloaded as a single file (not silent at
// launch), the installer is installed as that single file.
TEST_F(ManagerTest, InstallerIsInstalledTheWayItWasDownloaded)
{
    const std::string zip = zipOf("Product/readme.txt", "single file");
    const std::string part = "component bytes";
    server.addFile("/files/SKU1.zip", zip);
    const std::string component = componentElement("part", "v2", part);
    server.addFile(descriptionPath("SKU1"),
                   "{\"resources\": [" + element("SKU1", "2.0", "/files/SKU1.zip", zip, Md5Of(zip), component) + "]}");
    // The component is installed already: a silent install concerns only part of the product.
    folder.write("prefs/Install/part.info", "Part\nv2\n");
    makeManager();
    ScannedProduct p = product("SKU1");
    p.prefsPath = folder.file("prefs/product.prefs");
    manager->AddProduct(p);
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_TRUE(fs::exists(downloaded("SKU1.zip")));

    ASSERT_TRUE(manager->LaunchInstall({"SKU1", "soft"}, 1, "", folder.file("Applications"), ""));
    ASSERT_TRUE(tickUntil([&] { return journal.has("finished SKU1 install"); }));
    EXPECT_TRUE(journal.has("changed SKU1 install complete"));
    EXPECT_EQ(readWholeFile(folder.file("Applications/Product/readme.txt")), "single file");
}

TEST_F(ManagerTest, NewInstallerUrlDuringAPauseMovesOnlyAfterTheDownload)
{
    const std::string first = zipOf("big.bin", std::string(4 * 1024 * 1024, '1'));
    const std::string second = zipOf("other.bin", "second release");
    publish("SKU1", first);
    Behaviour hold;
    hold.holdAfter = 512 * 1024;
    server.setBehaviour(installerPath("SKU1"), hold);
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntil([&] { return fs::exists(downloaded("SKU1.zip")); }));
    releaseHeldSoon();
    ASSERT_TRUE(manager->StopDownload({"SKU1", "soft"}));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::DownloadPaused));

    // The server now describes another file, with another checksum.
    server.addFile("/files/SKU1-3.zip", second);
    server.addFile(descriptionPath("SKU1"), "{\"resources\": [" +
                                                element("SKU1", "3.0", "/files/SKU1-3.zip", second, Md5Of(second)) +
                                                "]}");
    ASSERT_TRUE(manager->RefreshProduct({"SKU1", "soft"}));
    const auto& installer = manager->GetProductInfo({"SKU1", "soft"}).installer;
    EXPECT_EQ(installer.installerFile, downloaded("SKU1.zip")) << "the paused download keeps its file";
    EXPECT_EQ(installer.checksum, Md5Of(first)) << "and the checksum that belongs to its URL";

    server.setBehaviour(installerPath("SKU1"), Behaviour{});
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
    ASSERT_TRUE(tickUntil([&] { return journal.has("progress SKU1 completed"); }));
    EXPECT_EQ(readWholeFile(downloaded("SKU1.zip")), first);
    // Completed, the record follows the new description: the new file is still to be downloaded.
    EXPECT_EQ(installer.installerFile, downloaded("SKU1-3.zip"));
    EXPECT_EQ(status("SKU1"), ProductStatus::UpdateNeeded);
}

TEST_F(ManagerTest, PartialFileLargerThanTheInstallerIsFetchedAgain)
{
    const std::string zip = zipOf("a.bin", std::string(100 * 1024, 'a'));
    publish("SKU1", zip);
    folder.write("downloads/SKU1.zip", std::string(zip.size() + 4096, 'x'));
    fs::permissions(folder.file("downloads"), fs::perms(0700));
    makeManager();
    manager->AddProduct(product("SKU1"));
    EXPECT_EQ(status("SKU1"), ProductStatus::DownloadPaused);
    EXPECT_EQ(manager->GetProductInfo({"SKU1", "soft"}).installer.presentBytes,
              static_cast<std::int64_t>(zip.size() + 4096));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
    ASSERT_TRUE(tickUntil([&] {
        const ProductStatus s = status("SKU1");
        return s == ProductStatus::InstallerAvailable || s == ProductStatus::DownloadError;
    }));
    if (status("SKU1") == ProductStatus::DownloadError)
    {
        // The oversized file could not be resumed; the next launch starts again from nothing.
        ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
        ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    }
    EXPECT_EQ(readWholeFile(downloaded("SKU1.zip")), zip);
}

TEST_F(ManagerTest, StatusOutOfRangeIsLeftAlone)
{
    const std::string zip = zipOf("a.txt", "content");
    publish("SKU1", zip);
    makeManager();
    manager->AddProduct(product("SKU1"));
    auto& installer = manager->GetProductInfo({"SKU1", "soft"}).installer;
    installer.status = static_cast<ProductStatus>(42);
    journal.lines.clear();
    for (int i = 0; i < 5; ++i)
    {
        manager->UpdateStates();
        manager->ProcessFinishedInstalls();
    }
    EXPECT_EQ(static_cast<int>(installer.status.load()), 42);
    EXPECT_TRUE(journal.lines.empty());
    EXPECT_FALSE(manager->LaunchInstall({"SKU1", "soft"}, 1, "", "", ""));
    // A launch re-evaluates the status from the versions and the files: a defined state again.
    EXPECT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, 0, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
}

} // namespace
} // namespace Corvane::Testing
