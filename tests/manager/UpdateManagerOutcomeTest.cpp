// How installs end as the manager reports them: a good install as one, with the release it installed; a
// silent install handed to the user as no install, with the installer kept for them; and the re-evaluation
// after an install, which asks no server and so never waits for one.
#include "tests/manager/ManagerFixture.h"

#include "platform/OpenFileService.h"
#include "tests/common/TestZip.h"

#include <mutex>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using std::chrono::steady_clock;

const ProductKey sku1{"SKU1", "soft"};

std::string CreatedFolder(const std::string& path)
{
    fs::create_directories(path);
    return path;
}

// An open service that answers every open with `answer` (a wait status: 0 when the file was opened) and
// records what it was asked to open.
class AnsweringOpenService : public Platform::OpenFileService
{
public:
    explicit AnsweringOpenService(int answer_) : answer(answer_) {}
    std::string toolPath() override { return "answering-open"; }
    int openAndWait(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        paths.push_back(path);
        return answer;
    }
    std::vector<std::string> opened()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return paths;
    }

private:
    const int answer;
    std::mutex mutex;
    std::vector<std::string> paths;
};

class ManagerOutcomeTest : public ManagerTest
{
protected:
    // Installer copies are made (and kept when handed to the user) inside the test's folder.
    ScopedEnv temporary{"TMPDIR", CreatedFolder(folder.file("tmp"))};

    // Adds SKU1 (published beforehand), downloads its installer and launches its install.
    void downloadAndLaunchInstall(bool silent)
    {
        makeManager();
        manager->AddProduct(product("SKU1"));
        ASSERT_TRUE(manager->LaunchDownload(sku1, LaunchFlags::Restart, "", ""));
        ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
        ASSERT_TRUE(manager->LaunchInstall(sku1, silent ? 1 : 0, "", folder.file("Applications"), ""));
    }
};

TEST_F(ManagerOutcomeTest, GoodInstallIsReportedAsOneAndLeavesTheInstalledRelease)
{
    publish("SKU1", zipOf("Product/readme.txt", "hello"));
    downloadAndLaunchInstall(true);
    // A newer release described while the install runs changes nothing of what was installed.
    manager->UpdateStates();
    const std::string next = zipOf("Product/readme.txt", "next");
    server.addFile("/files/SKU1-3.zip", next);
    server.addFile(descriptionPath("SKU1"),
                   "{\"resources\": [" + element("SKU1", "3.0", "/files/SKU1-3.zip", next, Md5Of(next)) + "]}");
    ASSERT_TRUE(manager->RefreshProduct(sku1));
    ASSERT_TRUE(tickUntil([&] { return !journal.finished.empty(); }));

    ASSERT_EQ(journal.finished.size(), 1u);
    EXPECT_TRUE(journal.finished[0].success);
    EXPECT_FALSE(journal.finished[0].uninstall);
    EXPECT_TRUE(log.has("update_manager", LogLevel::Notice, "Install of product 'soft/SKU1' succeeded"));
    EXPECT_FALSE(log.contains("failed or was cancelled"));
    const auto& record = manager->GetProductInfo(sku1);
    EXPECT_EQ(record.scanned.installedVersion, "2.0");
    EXPECT_EQ(record.latestVersion, "3.0");
    EXPECT_EQ(record.failure.text, "");
    EXPECT_EQ(readWholeFile(folder.file("Applications/Product/readme.txt")), "hello");
}

TEST_F(ManagerOutcomeTest, GoodInstallOfTheLatestReleaseLeavesTheProductUpToDate)
{
    publish("SKU1", zipOf("Product/readme.txt", "hello"));
    downloadAndLaunchInstall(true);
    ASSERT_TRUE(tickUntil([&] { return !journal.finished.empty(); }));

    EXPECT_TRUE(journal.finished.at(0).success);
    EXPECT_EQ(manager->GetProductInfo(sku1).scanned.installedVersion, "2.0");
    EXPECT_EQ(status("SKU1"), ProductStatus::UpToDate);
}

struct HandOverCase
{
    const char* name;
    int openAnswer; // the wait status of the open tool
};

class ManagerHandOver : public ManagerOutcomeTest, public ::testing::WithParamInterface<HandOverCase>
{
};

// No install helper within reach: the silent install of the package fails and the checked package is opened
// for the user instead.
TEST_P(ManagerHandOver, IsNeverAnInstalledUpdate)
{
    AnsweringOpenService opener(GetParam().openAnswer);
    Platform::ScopedService<Platform::OpenFileService> openSeam{opener};
    const std::string package = "a package of the product";
    publish("SKU1", package, ".pkg");
    downloadAndLaunchInstall(true);
    ASSERT_TRUE(tickUntil([&] { return !journal.finished.empty(); }));

    EXPECT_FALSE(journal.finished.at(0).success);
    EXPECT_TRUE(log.has("update_manager", LogLevel::Notice, "Install of product 'soft/SKU1' failed or was cancelled"));
    EXPECT_EQ(status("SKU1"), ProductStatus::InstallError);
    const auto& record = manager->GetProductInfo(sku1);
    EXPECT_EQ(record.scanned.installedVersion, "0.0");
    const std::vector<std::string> opened = opener.opened();
    ASSERT_EQ(opened.size(), 1u);
    const std::string copy = opened[0];
    EXPECT_NE(copy, downloaded("SKU1.pkg"));
    if (GetParam().openAnswer != 0)
    {
        EXPECT_FALSE(record.installer.handedToUser.load());
        EXPECT_EQ(record.failure.text, "the silent install failed and the installer \"" + copy
                                            + "\" could not be opened for you: the open tool exited with code 1");
        EXPECT_FALSE(fs::exists(copy));
        return;
    }
    EXPECT_TRUE(record.installer.handedToUser.load());
    EXPECT_EQ(record.installer.handedToUserPath, copy);
    EXPECT_EQ(record.failure.text,
              "the silent install failed, so the installer \"" + copy + "\" was opened for you to install by hand");
    EXPECT_TRUE(log.contains("the installer was handed to the user to install by hand: \"" + copy + "\""));

    manager.reset();
    EXPECT_EQ(readWholeFile(copy), package) << "kept for the user once the updater has gone";
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerHandOver,
                         ::testing::Values(HandOverCase{"Opened", 0}, HandOverCase{"OpenFails", 1 << 8}),
                         [](const ::testing::TestParamInfo<HandOverCase>& p) { return std::string(p.param.name); });

struct FailureCase
{
    const char* name;
    std::string served;   // the installer the server serves, as a ZIP file
    std::string replaced; // when not empty: the download's bytes replaced by these (of the same size)
    std::string reason;   // the start of the failure reason, after the quoted download
};

class ManagerInstallFailure : public ManagerOutcomeTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(ManagerInstallFailure, LeavesAReasonInTheRecord)
{
    publish("SKU1", GetParam().served);
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload(sku1, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    if (!GetParam().replaced.empty())
        folder.write("downloads/SKU1.zip", GetParam().replaced);
    ASSERT_TRUE(manager->LaunchInstall(sku1, 1, "", folder.file("Applications"), ""));
    ASSERT_TRUE(tickUntil([&] { return !journal.finished.empty(); }));

    EXPECT_FALSE(journal.finished.at(0).success);
    const std::string& reason = manager->GetProductInfo(sku1).failure.text;
    const std::string expected = "\"" + downloaded("SKU1.zip") + "\"" + GetParam().reason;
    EXPECT_NE(reason.find(expected), std::string::npos) << reason;
    EXPECT_TRUE(log.has("update_manager", LogLevel::Warning, " Install of SKU1 failed: " + reason));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerInstallFailure,
    ::testing::Values(FailureCase{"ChangedAfterItsDownload", ZipBytes({{"a.txt", "first"}}),
                                  ZipBytes({{"a.txt", "other"}}), " does not match its checksum"},
                      FailureCase{"DamagedArchive", "PK\x03\x04 and nothing of a ZIP file after it", "",
                                  " could not be unpacked: "}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// The description request stalls from now on: the end of the install is taken back at once all the same.
TEST_F(ManagerOutcomeTest, ReEvaluationAfterAnInstallAsksNoServer)
{
    publish("SKU1", zipOf("Product/readme.txt", "hello"));
    downloadAndLaunchInstall(true);
    Behaviour stall;
    stall.stallBeforeHead = true;
    server.setBehaviour(descriptionPath("SKU1"), stall);
    const std::size_t requests = server.requests().size();

    auto slowest = steady_clock::duration::zero();
    const auto end = steady_clock::now() + std::chrono::seconds(20);
    while (journal.finished.empty() && steady_clock::now() < end)
    {
        manager->UpdateStates();
        const auto start = steady_clock::now();
        manager->ProcessFinishedInstalls();
        slowest = std::max(slowest, steady_clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ASSERT_EQ(journal.finished.size(), 1u);
    EXPECT_TRUE(journal.finished[0].success);
    EXPECT_LT(slowest, std::chrono::milliseconds(500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    EXPECT_EQ(server.requests().size(), requests) << "no request after the install";
    const auto destroying = steady_clock::now();
    manager.reset();
    EXPECT_LT(steady_clock::now() - destroying, std::chrono::milliseconds(500));
}

} // namespace
} // namespace Corvane::Testing
