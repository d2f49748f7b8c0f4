// Phased rollouts in the manager: a release whose share leaves this installation out counts as up to date,
// and nothing of it (installer, components, a download confirmed earlier) is downloaded or installed, not
// even on a restart; a description without a share, or with 100 or a malformed one, behaves as it always did
// and reads no bucket. The ARM description's share decides for an installation that asks for ARM.
#include "tests/manager/ManagerFixture.h"

#include <ostream>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

// `element` (JSON text of a product element) with a "rollout" key of `percent`.
std::string WithShare(std::string element, const std::string& percent)
{
    element.insert(element.size() - 1, ", \"rollout\": {\"percent\": \"" + percent + "\"}");
    return element;
}

class ManagerRolloutTest : public ManagerTest
{
protected:
    const ProductKey key{"SKU1", "soft"};
    std::string bucketFile = folder.file("state/rollout-bucket.json");
    const std::string zip = zipOf("MyProduct/VERSION", "2.0");

    // This installation's bucket, as an earlier run kept it; -1: none kept.
    void keepBucket(int bucket) const
    {
        if (bucket >= 0)
            folder.write("state/rollout-bucket.json", "{\"bucket\": " + std::to_string(bucket) + "}");
    }

    // Serves the installer and its description, with `percent` as the share ("": no key).
    void publishWithShare(const std::string& percent)
    {
        server.addFile(installerPath("SKU1"), zip);
        const std::string plain = element("SKU1", "2.0", installerPath("SKU1"), zip, Md5Of(zip));
        server.addFile(descriptionPath("SKU1"),
                       "{\"resources\": [" + (percent.empty() ? plain : WithShare(plain, percent)) + "]}");
    }

    UpdateManager::UpdateManager& start()
    {
        makeManager().SetRolloutBucketFile(bucketFile);
        manager->AddProduct(product("SKU1"));
        return *manager;
    }

    std::size_t requestsFor(const std::string& path) const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.uri.rfind(path, 0) == 0 ? 1 : 0;
        return n;
    }
};

struct ShareCase
{
    const char* name;
    std::string percent; // "": no key
    int bucket;          // kept by an earlier run; -1: none
    bool offered;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class ManagerRolloutShare : public ManagerRolloutTest, public ::testing::WithParamInterface<ShareCase>
{
};

TEST_P(ManagerRolloutShare, OffersTheReleaseOnlyToTheBucketsBelowItsShare)
{
    const ShareCase& c = GetParam();
    keepBucket(c.bucket);
    publishWithShare(c.percent);
    start();

    const UpdateManager::ProductInfo& record = manager->GetProductInfo(key);
    EXPECT_EQ(record.notOffered, !c.offered);
    EXPECT_EQ(status("SKU1"), c.offered ? ProductStatus::UpdateNeeded : ProductStatus::UpToDate);
    EXPECT_EQ(record.latestVersion, "2.0") << "the release is known all the same";
    EXPECT_EQ(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""), c.offered);
    if (c.offered)
    {
        EXPECT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
        EXPECT_EQ(requestsFor(installerPath("SKU1")), 1u);
    }
    else
    {
        EXPECT_EQ(requestsFor(installerPath("SKU1")), 0u);
        EXPECT_FALSE(fs::exists(downloaded("SKU1.zip")));
        EXPECT_TRUE(log.contains("is not offered to this installation"));
    }
    const bool partial = c.percent != "" && c.percent != "100" && c.percent != "abc";
    if (partial)
    {
        EXPECT_TRUE(log.contains("Version 2.0 of SKU1 is rolled out to " + c.percent +
                                 " % of installations; this installation (bucket " + std::to_string(c.bucket) + ") " +
                                 (c.offered ? "is among them" : "is not among them yet")));
    }
    else
    {
        EXPECT_EQ(fs::exists(bucketFile), c.bucket >= 0) << "a share of everyone reads and keeps no bucket";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerRolloutShare,
    ::testing::Values(ShareCase{"NoShare", "", -1, true}, ShareCase{"NoShareHighBucket", "", 99, true},
                      ShareCase{"EveryoneHighBucket", "100", 99, true}, ShareCase{"HaltedLowestBucket", "0", 0, false},
                      ShareCase{"ThirtyLastBucketIn", "30", 29, true}, ShareCase{"ThirtyFirstBucketOut", "30", 30, false},
                      ShareCase{"MalformedIsEveryone", "abc", 99, true}),
    [](const ::testing::TestParamInfo<ShareCase>& p) { return std::string(p.param.name); });

TEST_F(ManagerRolloutTest, ComponentsOfAReleaseNotOfferedAreNotDownloaded)
{
    keepBucket(50);
    const std::string fx = componentElement("fx", "3.1", "effects");
    server.addFile(descriptionPath("SKU1"),
                   "{\"resources\": [" +
                       WithShare(element("SKU1", "2.0", "/files/SKU1.zip", "zip", Md5Of("zip"), fx), "50") + "]}");
    start();
    ASSERT_EQ(manager->GetProductInfo(key).installer.components.size(), 1u);
    EXPECT_EQ(status("SKU1"), ProductStatus::UpToDate);
    EXPECT_FALSE(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""));
    EXPECT_FALSE(manager->LaunchDownload(key, 0, "fx", "fx-key"));
    EXPECT_EQ(requestsFor("/files/"), 0u);
}

// A component without a size refuses the description after its release has reached the record: the share
// that came with that release holds all the same.
TEST_F(ManagerRolloutTest, ADescriptionRefusedHalfWayKeepsItsShare)
{
    keepBucket(50);
    server.addFile(installerPath("SKU1"), zip);
    const std::string sizeless = "{\"name\": \"fx-key\", \"permalink\": \"" + server.url("/files/fx.bin") +
                                 "\", \"checksum\": \"" + Md5Of("fx") + "\", \"hash\": \"3.1\", \"kind\": \"fx\"}";
    server.addFile(descriptionPath("SKU1"),
                   "{\"resources\": [" +
                       WithShare(element("SKU1", "2.0", installerPath("SKU1"), zip, Md5Of(zip), sizeless), "10") + "]}");
    start();
    EXPECT_TRUE(log.contains("invalid description data"));
    EXPECT_EQ(manager->GetProductInfo(key).latestVersion, "2.0");
    EXPECT_TRUE(manager->GetProductInfo(key).notOffered);
    EXPECT_FALSE(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""));
    EXPECT_EQ(requestsFor(installerPath("SKU1")), 0u);
}

TEST_F(ManagerRolloutTest, TheArmDescriptionsShareDecidesForAnInstallationAskingForArm)
{
    translation.answer = {Platform::TranslationAnswer::Outcome::Answered, 1};
    keepBucket(40);
    server.addFile(installerPath("SKU1"), zip);
    server.addFile("/files/SKU1-arm.zip", zip);
    const std::string intel = element("SKU1", "2.0", installerPath("SKU1"), zip, Md5Of(zip));
    const std::string arm = element("SKU1", "2.0", "/files/SKU1-arm.zip", zip, Md5Of(zip));
    server.addFile(descriptionPath("SKU1"), "{\"resources\": [" + intel + "]}");
    server.addFile(descriptionPath("SKU1") + ".arm", "{\"resources\": [" + WithShare(arm, "40") + "]}");
    start();
    EXPECT_TRUE(manager->GetProductInfo(key).armDescription);
    EXPECT_EQ(status("SKU1"), ProductStatus::UpToDate);

    server.addFile(descriptionPath("SKU1") + ".arm", "{\"resources\": [" + WithShare(arm, "41") + "]}");
    manager->RefreshProduct(key);
    EXPECT_EQ(status("SKU1"), ProductStatus::UpdateNeeded);
    EXPECT_TRUE(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""));
    EXPECT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_EQ(requestsFor("/files/SKU1-arm.zip"), 1u);
    EXPECT_EQ(requestsFor(installerPath("SKU1")), 0u);
}

TEST_F(ManagerRolloutTest, ADownloadConfirmedBeforeTheHaltIsNotInstalled)
{
    keepBucket(10);
    publishWithShare("20");
    start();
    ASSERT_TRUE(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));

    publishWithShare("0");
    manager->RefreshProduct(key);
    EXPECT_EQ(status("SKU1"), ProductStatus::UpToDate);
    EXPECT_FALSE(manager->LaunchInstall(key, 1, "", "", ""));
    manager->UpdateStates();
    manager->ProcessFinishedInstalls();
    EXPECT_EQ(status("SKU1"), ProductStatus::UpToDate);
    EXPECT_FALSE(fs::exists(downloaded("MyProduct"))) << "nothing was unpacked";

    // Widened again: the same installation takes it, from the download already made.
    publishWithShare("30");
    manager->RefreshProduct(key);
    EXPECT_EQ(status("SKU1"), ProductStatus::InstallerAvailable);
    EXPECT_EQ(requestsFor(installerPath("SKU1")), 1u);
}

} // namespace
} // namespace Corvane::Testing
