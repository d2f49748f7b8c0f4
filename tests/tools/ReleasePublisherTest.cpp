// The publishing tool on its own: the folder it lays out, the description as the updater's reader takes it,
// replacing a release, and bad input refused with the folder left as it was.
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/support/TestHttpServer.h"
#include "tests/tools/PublishingTest.h"
#include "tools/publish-release/PublishError.h"
#include "tools/publish-release/ReleaseCommandLine.h"
#include "tools/publish-release/ReleasePublisher.h"
#include "updatemanager/src/blockmap/ContentChunker.h"
#include "updatemanager/src/model/EvpDigest.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/model/ProductInfo.h"
#include "updatemanager/src/net/BackgroundDownloader.h"
#include "updatemanager/src/net/HttpTransfer.h"
#include "updatemanager/src/net/ResourcesApi.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace Corvane::Tools {
namespace {

namespace fs = boost::filesystem;
using boost::property_tree::ptree;
using Corvane::Testing::TempFolder;
using Corvane::Testing::ZipBytes;
using Corvane::Testing::readWholeFile;

const std::string notesText = "<h3>What is new</h3><p>\xE2\x80\x9C" "Faster\xE2\x80\x9D, caf\xC3\xA9 & \"more\"</p>\n";

class ReleasePublisherTest : public PublishingTest
{
};

TEST_F(ReleasePublisherTest, DescriptionIsOneTheUpdaterReads)
{
    Release r = release("2.1.3");
    r.productId = "4711";
    r.name = "My Product";
    r.releaseNotes = work.write("notes.html", notesText);
    r.productPage = "https://example.invalid/product";
    r.faqPage = "https://example.invalid/faq";
    r.buyPage = "https://example.invalid/buy";
    r.resourcesPage = "https://example.invalid/resources";
    r.components.push_back({"effects", "fx-pack", "3.1", work.write("fx.zip", "effects")});

    const PublishedRelease published = ReleasePublisher(r).publish();

    // Published under a name that needs no percent-encoding in its URL.
    const std::string installer = site + "/files/soft/my-product/2.1.3/MyProduct-2.1.3.zip";
    EXPECT_EQ(published.installer.path, installer);
    EXPECT_EQ(readWholeFile(installer), installerZip("2.1.3"));
    EXPECT_EQ(published.installer.url,
              "https://downloads.example.invalid/updates/files/soft/my-product/2.1.3/MyProduct-2.1.3.zip");
    EXPECT_EQ(published.descriptions, (std::vector<std::string>{description("my-product"), description("4711")}));
    EXPECT_EQ(readWholeFile(description("my-product")), readWholeFile(description("4711")));

    const ptree answer = readJson(description("my-product"));
    EXPECT_EQ(answer.get_child("resources").size(), 1u);
    const ptree& element = answer.get_child("resources").front().second;
    EXPECT_EQ(element.get<std::string>("release_notes_html"), notesText);
    // Found by its SKU and by its identifier, as the updater finds a product.
    for (const std::string id : {"my-product", "4711"})
    {
        UpdateManager::ProductInfo record;
        record.scanned.id = id;
        record.scanned.type = "soft";
        ASSERT_TRUE(UpdateManager::AddResourceServerInfo(record, element)) << id;
        EXPECT_EQ(record.serverSku, "my-product");
        EXPECT_EQ(record.scanned.name, "My Product");
        EXPECT_EQ(record.latestVersion, "2.1.3");
        EXPECT_EQ(record.majorVersion, 2);
        EXPECT_EQ(record.installerUrl, published.installer.url);
        EXPECT_EQ(record.installerSize, installerZip("2.1.3").size());
        EXPECT_EQ(record.installerChecksum, UpdateManager::FileMd5(installer));
        EXPECT_EQ(record.productPageUrl, "https://example.invalid/product");
        EXPECT_EQ(record.faqPageUrl, "https://example.invalid/faq");
        EXPECT_EQ(record.buyPageUrl, "https://example.invalid/buy");
        EXPECT_EQ(record.resourcesPageUrl, "https://example.invalid/resources");
        ASSERT_EQ(record.components.size(), 1u);
        EXPECT_EQ(record.components[0].selectionKey, "effects");
        EXPECT_EQ(record.components[0].identifier, "fx-pack");
        EXPECT_EQ(record.components[0].version, "3.1");
        EXPECT_EQ(record.components[0].size, 7u);
        EXPECT_EQ(record.components[0].checksum, UpdateManager::FileMd5(published.components[0].path));
        EXPECT_EQ(record.components[0].url,
                  "https://downloads.example.invalid/updates/files/soft/my-product/2.1.3/components/fx.zip");
    }
}

TEST_F(ReleasePublisherTest, WithoutPagesTheProductPageIsTheBaseUrlAndTheNameTheSku)
{
    ReleasePublisher(release()).publish();
    UpdateManager::ProductInfo record;
    record.scanned.id = "my-product";
    ASSERT_TRUE(UpdateManager::AddResourceServerInfo(
        record, readJson(description("my-product")).get_child("resources").front().second));
    EXPECT_EQ(record.productPageUrl, "https://downloads.example.invalid/updates/");
    EXPECT_EQ(record.scanned.name, "my-product");
    EXPECT_TRUE(record.components.empty());
    EXPECT_FALSE(fs::exists(description("my-product", true)));
}

TEST_F(ReleasePublisherTest, ArmInstallerGetsItsOwnDescriptionBesideThePlainOne)
{
    Release r = release();
    r.armInstaller = work.write("arm/MyProduct 2.0.zip", installerZip("2.0 for ARM"));
    const PublishedRelease published = ReleasePublisher(r).publish();
    EXPECT_EQ(readWholeFile(published.armInstaller.path), installerZip("2.0 for ARM"));
    const ptree plain = readJson(description("my-product")).get_child("resources").front().second;
    const ptree arm = readJson(description("my-product", true)).get_child("resources").front().second;
    EXPECT_EQ(plain.get<std::string>("permalink"), published.installer.url);
    EXPECT_EQ(arm.get<std::string>("permalink"), published.armInstaller.url);
    EXPECT_NE(published.installer.url, published.armInstaller.url);
    EXPECT_EQ(arm.get<std::string>("checksum"), UpdateManager::FileMd5(published.armInstaller.path));
    EXPECT_EQ(arm.get<std::string>("version"), "2.0");
}

TEST_F(ReleasePublisherTest, PublishingAgainReplacesTheDescriptionsAndLeavesNoTemporaryFile)
{
    Release first = release("2.0");
    first.armInstaller = work.write("arm/MyProduct.zip", installerZip("ARM 2.0"));
    ReleasePublisher(first).publish();
    ASSERT_TRUE(fs::exists(description("my-product", true)));

    const PublishedRelease second = ReleasePublisher(release("2.1")).publish();
    EXPECT_EQ(readJson(description("my-product")).get<std::string>("resources..version"), "2.1");
    // The ARM description of 2.0 would go on offering 2.0 to ARM requests.
    EXPECT_FALSE(fs::exists(description("my-product", true)));
    EXPECT_EQ(second.removed, std::vector<std::string>{description("my-product", true)});
    // Earlier installers stay: a download of the earlier release may still be under way.
    EXPECT_TRUE(fs::exists(site + "/files/soft/my-product/2.0/MyProduct-2.0.zip"));
    for (const auto& [path, content] : snapshot(site))
        EXPECT_EQ(path.find(".publishing-"), std::string::npos) << path;
}

TEST_F(ReleasePublisherTest, WithAnIdentifierOnlyTheProductIsPublishedUnderIt)
{
    Release r = release();
    r.sku.clear();
    r.productId = "4711";
    const PublishedRelease published = ReleasePublisher(r).publish();

    EXPECT_EQ(published.descriptions, std::vector<std::string>{description("4711")});
    EXPECT_EQ(published.installer.path, site + "/files/soft/4711/2.0/MyProduct-2.0.zip");
    EXPECT_EQ(published.installer.url,
              "https://downloads.example.invalid/updates/files/soft/4711/2.0/MyProduct-2.0.zip");
    EXPECT_FALSE(fs::exists(site + "/api/resources/soft/my-product"));
    const ptree element = readJson(description("4711")).get_child("resources").front().second;
    EXPECT_EQ(element.get<std::string>("product_id"), "4711");
    UpdateManager::ProductInfo record;
    record.scanned.id = "4711";
    ASSERT_TRUE(UpdateManager::AddResourceServerInfo(record, element));
    EXPECT_EQ(record.serverSku, "4711");
    EXPECT_EQ(record.scanned.name, "4711");
    EXPECT_EQ(record.latestVersion, "2.0");
    EXPECT_EQ(record.installerUrl, published.installer.url);
    EXPECT_EQ(record.installerChecksum, UpdateManager::FileMd5(published.installer.path));
}

// The file at `path` itself (not its content): a file renamed over it is another one.
ino_t fileIdentity(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

TEST_F(ReleasePublisherTest, PublishingTheSameVersionAgainLeavesItsPublishedFilesAsTheyAre)
{
    Release r = release("2.0");
    r.armInstaller = work.write("arm/MyProduct.zip", installerZip("2.0 for ARM"));
    r.components.push_back({"effects", "fx-pack", "3.1", work.write("fx.zip", "effects")});
    const PublishedRelease first = ReleasePublisher(r).publish();
    const std::vector<std::string> files = {first.installer.path, first.armInstaller.path, first.components[0].path};
    std::vector<ino_t> identities;
    for (const std::string& file : files)
        identities.push_back(fileIdentity(file));

    // The same bytes built again elsewhere, and a description that changes.
    r.installer = work.write("again/MyProduct 2.0.zip", installerZip("2.0"));
    r.name = "My Product, renamed";
    const PublishedRelease second = ReleasePublisher(r).publish();

    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(fileIdentity(files[i]), identities[i]) << files[i];
    EXPECT_EQ(second.installer.url, first.installer.url);
    EXPECT_EQ(second.installer.checksum, first.installer.checksum);
    EXPECT_EQ(second.armInstaller.checksum, first.armInstaller.checksum);
    EXPECT_EQ(readJson(description("my-product")).get<std::string>("resources..name"), "My Product, renamed");
    for (const auto& [path, content] : snapshot(site))
        EXPECT_EQ(path.find(".publishing-"), std::string::npos) << path;
}

// Each installer gets its block map beside it, made from its bytes, and the description offers it as the
// updater reads it.
TEST_F(ReleasePublisherTest, EachInstallerGetsABlockMapThatItsDescriptionOffers)
{
    Release r = release("2.0");
    r.installer = work.write("MyProduct 2.0.zip", Testing::ZipBytes({{"MyProduct/big", std::string(300000, 'x')},
                                                                     {"MyProduct/VERSION", "2.0"}}));
    r.armInstaller = work.write("arm/MyProduct.zip", installerZip("2.0 for ARM"));
    // A maker whose files are private by default: the maps are served all the same, like the installers.
    const mode_t umask = ::umask(066);
    const PublishedRelease published = ReleasePublisher(r).publish();
    ::umask(umask);
    for (const bool arm : {false, true})
    {
        const PublishedFile& installer = arm ? published.armInstaller : published.installer;
        SCOPED_TRACE(installer.path);
        struct stat status = {};
        ASSERT_EQ(::stat(installer.blockMap.path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0644u);
        EXPECT_EQ(installer.blockMap.path, installer.path + ".blockmap");
        EXPECT_EQ(installer.blockMap.url, installer.url + ".blockmap");
        const std::string encoded = readWholeFile(installer.blockMap.path);
        std::string why;
        const std::optional<UpdateManager::BlockMap> map = UpdateManager::BlockMap::decode(encoded, why);
        ASSERT_TRUE(map) << why;
        EXPECT_EQ(*map, UpdateManager::MapOfBytes(readWholeFile(installer.path)));

        UpdateManager::ProductInfo record;
        record.scanned.id = "my-product";
        const ptree tree = readJson(description("my-product", arm));
        ASSERT_TRUE(UpdateManager::AddResourceServerInfo(record, tree.get_child("resources").front().second));
        const UpdateManager::BlockMapOffer& offer = record.installerBlockMap;
        EXPECT_EQ(offer.url, installer.blockMap.url);
        EXPECT_EQ(offer.size, encoded.size());
        UpdateManager::Sha256Digest sha256;
        sha256.update(encoded.data(), encoded.size());
        EXPECT_EQ(offer.sha256, sha256.hex());
        EXPECT_TRUE(offer.signature.empty());
    }
}

// The share as every description of the product states it, and as the updater reads it.
std::vector<int> ReadShares(const std::vector<std::string>& descriptions)
{
    std::vector<int> shares;
    for (const std::string& path : descriptions)
    {
        UpdateManager::ProductInfo record;
        record.scanned.id = "my-product";
        const ptree tree = readJson(path);
        EXPECT_TRUE(UpdateManager::AddResourceServerInfo(record, tree.get_child("resources").front().second)) << path;
        shares.push_back(record.rolloutPercent);
    }
    return shares;
}

// A release that changes only the share of the version published.
Release ShareOnly(const Release& published, int percent)
{
    Release r;
    r.folder = published.folder;
    r.sku = published.sku;
    r.productId = published.productId;
    r.version = published.version;
    r.rollout = UpdateManager::RolloutShare(percent);
    return r;
}

TEST_F(ReleasePublisherTest, AShareIsWrittenIntoEveryDescriptionAndNoneWithoutOne)
{
    Release r = release("2.0");
    r.productId = "4711";
    r.armInstaller = work.write("arm/MyProduct.zip", installerZip("2.0 for ARM"));
    r.rollout = UpdateManager::RolloutShare(30);
    const PublishedRelease published = ReleasePublisher(r).publish();
    ASSERT_EQ(published.descriptions.size(), 4u);
    EXPECT_EQ(ReadShares(published.descriptions), (std::vector<int>{30, 30, 30, 30}));
    EXPECT_EQ(readJson(description("4711", true)).get<std::string>("resources..rollout.percent"), "30");

    // A new version given no share is offered to everyone, and its descriptions say nothing of shares.
    Release next = release("2.1");
    next.productId = "4711";
    const PublishedRelease plain = ReleasePublisher(next).publish();
    for (const std::string& path : plain.descriptions)
        EXPECT_EQ(readWholeFile(path).find("rollout"), std::string::npos) << path;
    EXPECT_EQ(ReadShares(plain.descriptions), (std::vector<int>{100, 100}));
}

TEST_F(ReleasePublisherTest, ChangingTheShareRewritesTheShareAloneInEveryDescription)
{
    const MakerKey key(work, "maker");
    Release r = release("2.0");
    r.productId = "4711";
    r.armInstaller = work.write("arm/MyProduct.zip", installerZip("2.0 for ARM"));
    r.components.push_back({"effects", "fx-pack", "3.1", work.write("fx.zip", "effects")});
    r.releaseNotes = work.write("notes.html", notesText);
    r.signingKey = key.privatePath;
    r.rollout = UpdateManager::RolloutShare(5);
    const PublishedRelease published = ReleasePublisher(r).publish();
    std::map<std::string, std::string> before = snapshot(site);

    int previous = 5;
    for (const int percent : {25, 100, 0})
    {
        const PublishedRelease changed = ReleasePublisher(ShareOnly(r, percent)).publish();
        EXPECT_EQ(changed.descriptions, published.descriptions);
        EXPECT_EQ(ReadShares(changed.descriptions), std::vector<int>(4, percent));
        const std::map<std::string, std::string> after = snapshot(site);
        ASSERT_EQ(after.size(), before.size()) << "no file added, none left behind";
        for (const auto& [path, content] : before)
        {
            std::string expected = content;
            const auto& described = published.descriptions;
            if (std::find(described.begin(), described.end(), path) != described.end())
            {
                const std::string old = "\"percent\": \"" + std::to_string(previous);
                ASSERT_EQ(content.find(old + "\""), content.rfind(old + "\"")) << "one share in " << path;
                expected.replace(content.find(old), old.size(), "\"percent\": \"" + std::to_string(percent));
            }
            EXPECT_EQ(after.at(path), expected) << path;
        }
        before = after;
        previous = percent;
    }
}

TEST_F(ReleasePublisherTest, AShareIsAddedToADescriptionThatHadNone)
{
    const Release r = release("2.0");
    ReleasePublisher(r).publish();
    ptree expected = readJson(description("my-product"));
    ReleasePublisher(ShareOnly(r, 10)).publish();
    expected.get_child("resources").front().second.put("rollout.percent", "10");
    EXPECT_EQ(readJson(description("my-product")), expected);
}

TEST_F(ReleasePublisherTest, PublishingTheSameVersionAgainKeepsItsShareUnlessGivenAnother)
{
    Release r = release("2.0");
    r.rollout = UpdateManager::RolloutShare(0);
    ReleasePublisher(r).publish();

    // Mending the notes of a halted release does not offer it to everyone.
    r.rollout.reset();
    r.name = "My Product, mended";
    EXPECT_EQ(ReleasePublisher(r).publish().share->percent(), 0);
    EXPECT_EQ(ReadShares({description("my-product")}), std::vector<int>{0});

    r.rollout = UpdateManager::RolloutShare(40);
    ReleasePublisher(r).publish();
    EXPECT_EQ(ReadShares({description("my-product")}), std::vector<int>{40});

    EXPECT_FALSE(ReleasePublisher(release("2.1")).publish().share.has_value());
    EXPECT_EQ(ReadShares({description("my-product")}), std::vector<int>{100});
}

TEST_F(ReleasePublisherTest, AnEmptyZipArchiveAndADiskImageAreInstallers)
{
    Release r = release();
    r.installer = work.write("Empty.zip", ZipBytes({}));
    r.armInstaller = work.write("MyProduct.dmg", "a disk image");
    const PublishedRelease published = ReleasePublisher(r).publish();
    EXPECT_EQ(readWholeFile(published.installer.path), ZipBytes({}));
    EXPECT_EQ(readWholeFile(published.armInstaller.path), "a disk image");
}

TEST_F(ReleasePublisherTest, TheSameInstallerUnderAnotherNameIsAcceptedForAPublishedVersion)
{
    ReleasePublisher(release("1.0")).publish();
    Release again = release("1.0");
    again.installer = work.write("copy/Renamed.zip", installerZip("1.0"));
    const PublishedRelease published = ReleasePublisher(again).publish();
    EXPECT_EQ(readJson(description("my-product")).get<std::string>("resources..permalink"), published.installer.url);
    EXPECT_EQ(published.installer.checksum,
              UpdateManager::FileMd5(site + "/files/soft/my-product/1.0/MyProduct-1.0.zip"));
}

TEST_F(ReleasePublisherTest, ALowerVersionIsPublishedOnlyWhenAllowed)
{
    Release newer = release("2.0");
    newer.armInstaller = work.write("arm/MyProduct.zip", installerZip("ARM 2.0"));
    ReleasePublisher(newer).publish();
    const std::map<std::string, std::string> before = snapshot(site);
    EXPECT_THROW(ReleasePublisher(release("1.9.9")).publish(), PublishError);
    EXPECT_EQ(snapshot(site), before);

    Release rollback = release("1.9.9");
    rollback.allowOlder = true;
    const PublishedRelease published = ReleasePublisher(rollback).publish();
    EXPECT_EQ(readJson(description("my-product")).get<std::string>("resources..version"), "1.9.9");
    EXPECT_EQ(published.removed, std::vector<std::string>{description("my-product", true)});
    // Going forward again needs no leave; a rolled-back version is not published again with another installer.
    EXPECT_NO_THROW(ReleasePublisher(release("2.0")).publish());
    rollback.installer = work.write("rebuilt/MyProduct.zip", installerZip("1.9.9, rebuilt"));
    EXPECT_THROW(ReleasePublisher(rollback).publish(), PublishError);
}

// A base URL and an installer name that need encoding, served by the project's resources server: the updater
// finds the release and downloads the installer at its permalink, which reaches the server exactly as written.
TEST_F(ReleasePublisherTest, PermalinksAreRequestedExactlyAsWritten)
{
    Corvane::Testing::TestHttpServer server;
    server.serveFolder(site);
    Release r = release("2.0");
    r.folder = site + "/my updates 100%";
    r.baseUrl = server.baseUrl() + "/my%20updates%20100%25/";
    r.installer = work.write("My App 2.0 #1?.zip", installerZip("2.0"));
    const PublishedRelease published = ReleasePublisher(r).publish();
    const std::string path = "/my%20updates%20100%25/files/soft/my-product/2.0/My-App-2.0--1-.zip";
    EXPECT_EQ(published.installer.url, server.baseUrl() + path);

    UpdateManager::HttpTransfer transfer;
    ptree answer;
    const std::string request =
        UpdateManager::BuildResourcesUrl(server.baseUrl() + "/my%20updates%20100%25", "soft", {"my-product"}, "mac",
                                         "latest");
    ASSERT_TRUE(UpdateManager::FetchResources(transfer, request, answer, {}));
    UpdateManager::ProductInfo record;
    record.scanned.id = "my-product";
    ASSERT_TRUE(UpdateManager::AddResourceServerInfo(record, answer.get_child("resources").front().second));
    EXPECT_EQ(record.installerUrl, published.installer.url);

    auto downloader = std::make_shared<UpdateManager::BackgroundDownloader>();
    const std::string downloaded = work.file("My-App-2.0--1-.zip");
    downloader->StartDownload(UpdateManager::BackgroundDownloader::Data(record.installerUrl, downloaded,
                                                                        record.installerChecksum,
                                                                        record.installerSize, 0, ""),
                              true);
    while (downloader->GetStatus() == UpdateManager::DownloadStatus::Idle ||
           downloader->GetStatus() == UpdateManager::DownloadStatus::Downloading)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    downloader->StopDownload(true);
    EXPECT_EQ(downloader->GetStatus(), UpdateManager::DownloadStatus::Complete) << downloader->GetFailureReason();
    EXPECT_EQ(readWholeFile(downloaded), installerZip("2.0"));
    EXPECT_EQ(server.requests().back().uri, path);
}

// An RSA private key, made by openssl.
std::string rsaKey(const TempFolder& w)
{
    const std::string path = w.file("rsa.key");
    const Corvane::Testing::ChildResult made = Corvane::Testing::runChild(
        UPDATER_OPENSSL_COMMAND, {"openssl", "genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                                  path});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return path;
}

// Bad input: a clear error, and the folder (holding an earlier release) exactly as it was.
struct BadInput
{
    const char* name;
    std::function<void(Release&, const TempFolder&)> change;
    std::string error;         // part of the message
    bool unprivileged = false; // publish as an unprivileged user, for whom file permissions hold
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class ReleasePublisherBadInput : public ReleasePublisherTest, public ::testing::WithParamInterface<BadInput>
{
};

TEST_P(ReleasePublisherBadInput, IsRefusedWithAClearErrorAndChangesNothing)
{
    Release earlier = release("1.0");
    earlier.armInstaller = work.write("arm/MyProduct.zip", installerZip("ARM 1.0"));
    ReleasePublisher(earlier).publish();

    Release r = release("2.0");
    if (GetParam().unprivileged)
        Corvane::Testing::openToEveryone(work.path().string());
    GetParam().change(r, work);
    const std::map<std::string, std::string> before = snapshot(site);
    const auto publish = [&] {
        try
        {
            ReleasePublisher(r).publish();
            FAIL() << "published";
        }
        catch (const PublishError& error)
        {
            EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos) << error.what();
        }
    };
    if (GetParam().unprivileged)
    {
        EXPECT_TRUE(Corvane::Testing::unprivilegedRunPassed(Corvane::Testing::runUnprivileged(publish)));
    }
    else
        publish();
    EXPECT_EQ(snapshot(site), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleasePublisherBadInput,
    ::testing::Values(
        BadInput{"MissingInstaller", [](Release& r, const TempFolder& w) { r.installer = w.file("none.zip"); },
                 "does not exist"},
        BadInput{"InstallerIsAFolder",
                 [](Release& r, const TempFolder& w) {
                     r.installer = w.file("folder.zip");
                     fs::create_directories(r.installer);
                 },
                 "is not a file"},
        BadInput{"InstallerNeitherZipNorDiskImage",
                 [](Release& r, const TempFolder& w) { r.installer = w.write("setup.exe", "x"); }, ".zip"},
        BadInput{"UnreadableInstaller",
                 [](Release& r, const TempFolder& w) {
                     r.installer = w.write("locked/MyProduct.zip", installerZip("2.0"));
                     fs::permissions(r.installer, fs::no_perms);
                 },
                 "cannot be read", true},
        BadInput{"EmptyZip", [](Release& r, const TempFolder& w) { r.installer = w.write("empty.zip", ""); },
                 "is empty"},
        BadInput{"ZipThatIsNotAnArchive",
                 [](Release& r, const TempFolder& w) { r.installer = w.write("text.zip", "zip bytes of 2.0"); },
                 "is not a ZIP archive"},
        BadInput{"ZipWithAnOtherSignature",
                 [](Release& r, const TempFolder& w) {
                     r.installer = w.write("central.zip", std::string("PK\x01\x02 a central record first"));
                 },
                 "is not a ZIP archive"},
        BadInput{"ArmZipThatIsNotAnArchive",
                 [](Release& r, const TempFolder& w) { r.armInstaller = w.write("arm/text.zip", "PK"); },
                 "the ARM installer"},
        BadInput{"EmptyDiskImage", [](Release& r, const TempFolder& w) { r.installer = w.write("empty.dmg", ""); },
                 "is empty"},
        BadInput{"SameVersionOtherInstaller",
                 [](Release& r, const TempFolder& w) {
                     r.version = "1.0";
                     r.installer = w.write("rebuilt/MyProduct 1.0.zip", installerZip("1.0, rebuilt"));
                 },
                 "is never replaced"},
        BadInput{"SameVersionOtherArmInstaller",
                 [](Release& r, const TempFolder& w) {
                     r.version = "1.0";
                     r.installer = w.write("MyProduct 1.0.zip", installerZip("1.0"));
                     r.armInstaller = w.write("rebuilt/arm/MyProduct.zip", installerZip("ARM 1.0, rebuilt"));
                 },
                 "the ARM installer"},
        BadInput{"MissingArmInstaller", [](Release& r, const TempFolder& w) { r.armInstaller = w.file("no.dmg"); },
                 "the ARM installer"},
        BadInput{"VersionWithOneNumber", [](Release& r, const TempFolder&) { r.version = "2"; }, "version \"2\""},
        BadInput{"VersionWithWords", [](Release& r, const TempFolder&) { r.version = "2.0beta"; }, "cannot be read"},
        BadInput{"VersionTooLarge", [](Release& r, const TempFolder&) { r.version = "2.70000"; }, "cannot be read"},
        BadInput{"EmptyVersion", [](Release& r, const TempFolder&) { r.version = ""; }, "cannot be read"},
        BadInput{"NegativeVersion", [](Release& r, const TempFolder&) { r.version = "-1.0"; },
                 "\"-1.0\" cannot be read by the updater as it is written (it would read 65535.0)"},
        BadInput{"VersionWithAPlus", [](Release& r, const TempFolder&) { r.version = "+2.0"; },
                 "(it would read 2.0)"},
        BadInput{"VersionWithFiveParts", [](Release& r, const TempFolder&) { r.version = "2.0.0.0.1"; },
                 "(it would read 2.0.0.0)"},
        BadInput{"VersionWithALeadingZero", [](Release& r, const TempFolder&) { r.version = "2.01"; },
                 "(it would read 2.1)"},
        BadInput{"VersionWithAnEmptyPart", [](Release& r, const TempFolder&) { r.version = "2..1"; },
                 "cannot be read"},
        BadInput{"VersionEndingInADot", [](Release& r, const TempFolder&) { r.version = "2.0."; }, "cannot be read"},
        BadInput{"VersionZero", [](Release& r, const TempFolder&) { r.version = "0.0"; }, "cannot be read"},
        BadInput{"VersionWithASpace", [](Release& r, const TempFolder&) { r.version = "2.0 "; }, "cannot be read"},
        BadInput{"SameVersionOtherInstallerUnderAnotherName",
                 [](Release& r, const TempFolder& w) {
                     r.version = "1.0";
                     r.installer = w.write("rebuilt/Renamed.zip", installerZip("1.0, rebuilt"));
                 },
                 "whatever the new file's name"},
        BadInput{"SameVersionOtherArmInstallerUnderAnotherName",
                 [](Release& r, const TempFolder& w) {
                     r.version = "1.0";
                     r.installer = w.write("MyProduct 1.0.zip", installerZip("1.0"));
                     r.armInstaller = w.write("rebuilt/arm/Renamed.zip", installerZip("ARM 1.0, rebuilt"));
                 },
                 "the ARM installer"},
        BadInput{"SameVersionWrittenOtherwiseWithOtherInstaller",
                 [](Release& r, const TempFolder& w) {
                     r.version = "1.0.0";
                     r.installer = w.write("rebuilt/MyProduct.zip", installerZip("1.0, rebuilt"));
                 },
                 "is not the one published for version 1.0"},
        BadInput{"LowerVersion", [](Release& r, const TempFolder&) { r.version = "0.9"; },
                 "the version 0.9 is lower than the version 1.0"},
        BadInput{"SkuWithSlash", [](Release& r, const TempFolder&) { r.sku = "my/product"; }, "\"/\""},
        BadInput{"SkuWithDotDot", [](Release& r, const TempFolder&) { r.sku = "../other"; }, "\"..\""},
        BadInput{"SkuDotDotAlone", [](Release& r, const TempFolder&) { r.sku = ".."; }, "\"..\""},
        BadInput{"SkuWithSemicolon", [](Release& r, const TempFolder&) { r.sku = "a;b"; }, "\";\""},
        BadInput{"IdWithSlash", [](Release& r, const TempFolder&) { r.productId = "47/11"; }, "\"/\""},
        BadInput{"IdWithDotDot", [](Release& r, const TempFolder&) { r.productId = "4711.."; }, "\"..\""},
        BadInput{"TypeWithSlash", [](Release& r, const TempFolder&) { r.type = "soft/../x"; }, "product type"},
        BadInput{"PlatformWithDotDot", [](Release& r, const TempFolder&) { r.platform = ".."; }, "platform"},
        BadInput{"NoSkuNorId", [](Release& r, const TempFolder&) { r.sku.clear(); }, "no product SKU"},
        BadInput{"BaseUrlWithoutScheme", [](Release& r, const TempFolder&) { r.baseUrl = "downloads.example"; },
                 "base URL"},
        BadInput{"BaseUrlFtp", [](Release& r, const TempFolder&) { r.baseUrl = "ftp://example.invalid/"; },
                 "base URL"},
        BadInput{"BaseUrlWithASpace",
                 [](Release& r, const TempFolder&) { r.baseUrl = "https://downloads.example.invalid/my updates"; },
                 "must not contain spaces"},
        BadInput{"BaseUrlWithAControlCharacter",
                 [](Release& r, const TempFolder&) { r.baseUrl = "https://downloads.example.invalid/a\tb"; },
                 "control characters"},
        BadInput{"BaseUrlWithALonePercent",
                 [](Release& r, const TempFolder&) { r.baseUrl = "https://downloads.example.invalid/100%"; },
                 "as in \"https://downloads.example.invalid/100%25\""},
        BadInput{"BaseUrlWithABadEscape",
                 [](Release& r, const TempFolder&) { r.baseUrl = "https://downloads.example.invalid/%zz"; },
                 "write them percent-encoded"},
        BadInput{"BaseUrlNotAscii",
                 [](Release& r, const TempFolder&) { r.baseUrl = "https://downloads.example.invalid/caf\xC3\xA9"; },
                 "as in \"https://downloads.example.invalid/caf%C3%A9\""},
        BadInput{"BaseUrlWithASemicolon",
                 [](Release& r, const TempFolder&) { r.baseUrl = "https://downloads.example.invalid/a;b"; },
                 "write them percent-encoded"},
        BadInput{"BaseUrlWithAFragment",
                 [](Release& r, const TempFolder&) { r.baseUrl = "https://downloads.example.invalid/updates#top"; },
                 "no fragment"},
        BadInput{"BaseUrlWithAQuery",
                 [](Release& r, const TempFolder&) { r.baseUrl = "https://downloads.example.invalid/u?mirror=2"; },
                 "no query"},
        BadInput{"BaseUrlWithoutHost", [](Release& r, const TempFolder&) { r.baseUrl = "https:///updates"; },
                 "must name a host"},
        BadInput{"BaseUrlWithoutAuthority", [](Release& r, const TempFolder&) { r.baseUrl = "https:updates"; },
                 "http:// or https://"},
        BadInput{"BaseUrlHostWithABrace", [](Release& r, const TempFolder&) { r.baseUrl = "https://ex{ample}/"; },
                 "must name a host"},
        BadInput{"BaseUrlWithABadPort",
                 [](Release& r, const TempFolder&) { r.baseUrl = "https://downloads.example.invalid:99999/"; },
                 "is not a URL"},
        BadInput{"BaseUrlWithAnEmptyPort",
                 [](Release& r, const TempFolder&) { r.baseUrl = "http://127.0.0.1:/updates"; },
                 "has a \":\" after its host but no port"},
        BadInput{"BaseUrlWithAnEmptyPortAlone",
                 [](Release& r, const TempFolder&) { r.baseUrl = "http://127.0.0.1:"; }, "but no port"},
        BadInput{"EmptyBaseUrl", [](Release& r, const TempFolder&) { r.baseUrl = ""; }, "http:// or https://"},
        BadInput{"FolderIsAFile", [](Release& r, const TempFolder& w) { r.folder = w.write("plain-file", "x"); },
                 "is not a folder"},
        BadInput{"MissingReleaseNotes", [](Release& r, const TempFolder& w) { r.releaseNotes = w.file("n.html"); },
                 "the release notes"},
        BadInput{"ReleaseNotesNotUtf8",
                 [](Release& r, const TempFolder& w) { r.releaseNotes = w.write("latin1.html", "caf\xE9"); },
                 "not UTF-8"},
        BadInput{"ComponentFileMissing",
                 [](Release& r, const TempFolder& w) { r.components.push_back({"a", "k", "1", w.file("no.zip")}); },
                 "the component file"},
        BadInput{"ComponentWithoutVersion",
                 [](Release& r, const TempFolder& w) { r.components.push_back({"a", "k", "", w.write("c", "c")}); },
                 "needs a name, a kind and a version"},
        BadInput{"ComponentKindTheUpdaterLeavesOut",
                 [](Release& r, const TempFolder& w) {
                     r.components.push_back({"a", "kvt", "1", w.write("c", "c")});
                 },
                 "kvt"},
        BadInput{"TwoComponentsOfOneName",
                 [](Release& r, const TempFolder& w) {
                     r.components.push_back({"a", "k", "1", w.write("c1", "c")});
                     r.components.push_back({"a", "l", "1", w.write("c2", "c")});
                 },
                 "two components"},
        // Signing: a key that cannot sign, or an expiry out of range, is refused before anything is written.
        BadInput{"SigningKeyMissing", [](Release& r, const TempFolder& w) { r.signingKey = w.file("none.key"); },
                 "none.key\" does not exist"},
        BadInput{"SigningKeyIsAFolder",
                 [](Release& r, const TempFolder& w) {
                     r.signingKey = w.file("keys");
                     fs::create_directories(r.signingKey);
                 },
                 "keys\" is not a file"},
        BadInput{"SigningKeyUnreadable",
                 [](Release& r, const TempFolder& w) { r.signingKey = MakerKey(w, "locked").privatePath; },
                 "cannot be read", true},
        BadInput{"SigningKeyRsa", [](Release& r, const TempFolder& w) { r.signingKey = rsaKey(w); },
                 "holds a key that is not Ed25519"},
        BadInput{"SigningKeyIsAPublicKey",
                 [](Release& r, const TempFolder& w) { r.signingKey = MakerKey(w, "maker").publicPath; },
                 "holds no private key"},
        BadInput{"SigningKeyGarbage",
                 [](Release& r, const TempFolder& w) { r.signingKey = w.write("garbage.key", "not a key\n"); },
                 "holds no private key"},
        BadInput{"SigningKeyEmpty", [](Release& r, const TempFolder& w) { r.signingKey = w.write("empty.key", ""); },
                 "holds no private key"},
        BadInput{"SigningKeyInsideTheServedFolder",
                 [](Release& r, const TempFolder& w) {
                     fs::create_directories(r.folder + "/keys");
                     fs::copy_file(MakerKey(w, "maker").privatePath, r.folder + "/keys/maker.key");
                     r.signingKey = r.folder + "/./keys/../keys/maker.key";
                 },
                 "is inside the resources folder"},
        BadInput{"SigningKeyGivenAsAComponent",
                 [](Release& r, const TempFolder& w) {
                     r.signingKey = MakerKey(w, "maker").privatePath;
                     r.components.push_back({"a", "k", "1", r.signingKey});
                 },
                 "is also given as the component file"},
        BadInput{"SigningKeyGivenAsReleaseNotes",
                 [](Release& r, const TempFolder& w) {
                     r.signingKey = MakerKey(w, "maker").privatePath;
                     r.releaseNotes = w.file("./maker.key");
                 },
                 "is also given as the release notes"},
        BadInput{"ExpiryTooLong",
                 [](Release& r, const TempFolder& w) {
                     r.signingKey = MakerKey(w, "maker").privatePath;
                     r.expiresInDays = 3651;
                 },
                 "from 1 to 3650"},
        BadInput{"ExpiryNegative",
                 [](Release& r, const TempFolder& w) {
                     r.signingKey = MakerKey(w, "maker").privatePath;
                     r.expiresInDays = -1;
                 },
                 "from 1 to 3650"},
        BadInput{"ExpiryWithoutKey", [](Release& r, const TempFolder&) { r.expiresInDays = 30; },
                 "needs a signing key"},
        // A share alone changes only the version already published.
        BadInput{"ShareOfAnotherVersion",
                 [](Release& r, const TempFolder&) {
                     r.installer.clear();
                     r.rollout = UpdateManager::RolloutShare(50);
                 },
                 "offers version 1.0, not 2.0: only the share of the version published can change"},
        BadInput{"ShareOfAProductNotPublished",
                 [](Release& r, const TempFolder&) {
                     r.installer.clear();
                     r.sku = "other-product";
                     r.version = "1.0";
                     r.rollout = UpdateManager::RolloutShare(50);
                 },
                 "describes no release of other-product: publish version 1.0 with --installer first"},
        BadInput{"ShareOfADamagedDescription",
                 [](Release& r, const TempFolder&) {
                     r.installer.clear();
                     r.version = "1.0";
                     r.rollout = UpdateManager::RolloutShare(50);
                     std::ofstream(r.folder + "/api/resources/soft/my-product/mac/latest.arm") << "{\"resources\": [";
                 },
                 "cannot read the description"},
        BadInput{"ShareOfAnEmptyDescription",
                 [](Release& r, const TempFolder&) {
                     r.installer.clear();
                     r.version = "1.0";
                     r.rollout = UpdateManager::RolloutShare(50);
                     std::ofstream(r.folder + "/api/resources/soft/my-product/mac/latest.arm") << "{\"resources\": []}";
                 },
                 "does not describe one release"},
        BadInput{"ShareWithABadSku",
                 [](Release& r, const TempFolder&) {
                     r.installer.clear();
                     r.sku = "../my-product";
                     r.rollout = UpdateManager::RolloutShare(50);
                 },
                 "\"..\""}),
    [](const ::testing::TestParamInfo<BadInput>& p) { return std::string(p.param.name); });

// The command line.
struct CommandLineCase
{
    const char* name;
    std::vector<std::string> arguments;
    std::string error; // empty: accepted
};

class ReleaseCommandLineTest : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P(ReleaseCommandLineTest, AcceptsOrRefusesWithAClearError)
{
    const CommandLineCase& c = GetParam();
    if (c.error.empty())
    {
        EXPECT_NO_THROW(ReleaseCommandLine::parse(c.arguments));
        return;
    }
    try
    {
        ReleaseCommandLine::parse(c.arguments);
        FAIL() << "accepted";
    }
    catch (const PublishError& error)
    {
        EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
}

const std::vector<std::string> required = {"--folder", "f", "--base-url", "http://h", "--sku", "s", "--version",
                                           "2.0", "--installer", "i.zip"};

std::vector<std::string> requiredAnd(std::vector<std::string> more)
{
    std::vector<std::string> all = required;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseCommandLineTest,
    ::testing::Values(CommandLineCase{"Required", required, ""},
                      CommandLineCase{"Component", requiredAnd({"--component", "fx:effects:3.1:a:b.zip"}), ""},
                      CommandLineCase{"AllowOlderTakesNoValue", requiredAnd({"--allow-older", "--name", "N"}), ""},
                      CommandLineCase{"UnknownOption", requiredAnd({"--colour", "red"}), "unknown option \"--colour\""},
                      CommandLineCase{"OptionWithoutValue", requiredAnd({"--name"}), "--name needs a value"},
                      CommandLineCase{"ComponentMissingFields", requiredAnd({"--component", "fx:effects"}),
                                      "NAME:KIND:VERSION:FILE"},
                      CommandLineCase{"ComponentWithoutFile", requiredAnd({"--component", "fx:effects:3.1:"}),
                                      "names no file"},
                      CommandLineCase{"NoInstaller", {"--folder", "f", "--base-url", "u", "--version", "2.0"},
                                      "--installer is required"},
                      CommandLineCase{"NoFolder", {"--base-url", "u", "--version", "2.0", "--installer", "i.zip"},
                                      "--folder is required"},
                      CommandLineCase{"SigningKey", requiredAnd({"--signing-key", "k"}), ""},
                      CommandLineCase{"ExpiresInOneDay", requiredAnd({"--signing-key", "k", "--expires-in", "1"}), ""},
                      CommandLineCase{"ExpiresInTenYears", requiredAnd({"--signing-key", "k", "--expires-in", "3650"}),
                                      ""},
                      CommandLineCase{"ExpiresInZero", requiredAnd({"--signing-key", "k", "--expires-in", "0"}),
                                      "--expires-in takes a whole number of days from 1 to 3650, not \"0\""},
                      CommandLineCase{"ExpiresInOverTenYears",
                                      requiredAnd({"--signing-key", "k", "--expires-in", "3651"}), "from 1 to 3650"},
                      CommandLineCase{"ExpiresInHuge",
                                      requiredAnd({"--signing-key", "k", "--expires-in", "99999999999999999999"}),
                                      "from 1 to 3650"},
                      CommandLineCase{"ExpiresInNegative", requiredAnd({"--signing-key", "k", "--expires-in", "-1"}),
                                      "from 1 to 3650"},
                      CommandLineCase{"ExpiresInFraction", requiredAnd({"--signing-key", "k", "--expires-in", "7.5"}),
                                      "from 1 to 3650"},
                      CommandLineCase{"ExpiresInLeadingZero",
                                      requiredAnd({"--signing-key", "k", "--expires-in", "030"}), "from 1 to 3650"},
                      CommandLineCase{"ExpiresInWithUnit", requiredAnd({"--signing-key", "k", "--expires-in", "30d"}),
                                      "from 1 to 3650"},
                      CommandLineCase{"ExpiresInSpaced", requiredAnd({"--signing-key", "k", "--expires-in", " 30"}),
                                      "from 1 to 3650"},
                      CommandLineCase{"ExpiresInEmpty", requiredAnd({"--signing-key", "k", "--expires-in", ""}),
                                      "from 1 to 3650"},
                      CommandLineCase{"ExpiresInWithoutKey", requiredAnd({"--expires-in", "30"}),
                                      "--expires-in needs --signing-key"},
                      CommandLineCase{"Rollout", requiredAnd({"--rollout", "30"}), ""},
                      CommandLineCase{"RolloutHalted", requiredAnd({"--rollout", "0"}), ""},
                      CommandLineCase{"RolloutEveryone", requiredAnd({"--rollout", "100"}), ""},
                      CommandLineCase{"RolloutAboveEveryone", requiredAnd({"--rollout", "101"}),
                                      "--rollout takes a whole number of percent from 0 to 100, not \"101\""},
                      CommandLineCase{"RolloutNegative", requiredAnd({"--rollout", "-5"}), "from 0 to 100"},
                      CommandLineCase{"RolloutWithPercentSign", requiredAnd({"--rollout", "30%"}), "from 0 to 100"},
                      CommandLineCase{"RolloutFraction", requiredAnd({"--rollout", "2.5"}), "from 0 to 100"},
                      CommandLineCase{"RolloutEmpty", requiredAnd({"--rollout", ""}), "from 0 to 100"},
                      CommandLineCase{"RolloutWithoutValue", requiredAnd({"--rollout"}), "--rollout needs a value"},
                      CommandLineCase{"ShareOnly",
                                      {"--folder", "f", "--sku", "s", "--version", "2.0", "--rollout", "60"}, ""},
                      CommandLineCase{"ShareOnlyByIdentifierAndPlatform",
                                      {"--folder", "f", "--product-id", "4711", "--type", "soft", "--platform", "mac",
                                       "--version", "2.0", "--rollout", "0"},
                                      ""},
                      CommandLineCase{"ShareOnlyWithoutVersion", {"--folder", "f", "--sku", "s", "--rollout", "60"},
                                      "--version is required"},
                      CommandLineCase{"ShareOnlyWithoutFolder", {"--sku", "s", "--version", "2.0", "--rollout", "60"},
                                      "--folder is required"},
                      CommandLineCase{"ShareOnlyWithBaseUrl",
                                      {"--folder", "f", "--base-url", "http://h", "--sku", "s", "--version", "2.0",
                                       "--rollout", "60"},
                                      "the option --base-url needs --installer: without one, only the rollout share"},
                      CommandLineCase{"ShareOnlyWithNotes",
                                      {"--folder", "f", "--sku", "s", "--version", "2.0", "--rollout", "60",
                                       "--release-notes", "n.html"},
                                      "the option --release-notes needs --installer"},
                      CommandLineCase{"ShareOnlyWithAllowOlder",
                                      {"--folder", "f", "--sku", "s", "--allow-older", "--version", "2.0", "--rollout",
                                       "60"},
                                      "the option --allow-older needs --installer"}),
    [](const ::testing::TestParamInfo<CommandLineCase>& p) { return std::string(p.param.name); });

TEST(ReleaseCommandLine, AllowOlderOnlyWhenGiven)
{
    EXPECT_FALSE(ReleaseCommandLine::parse(required).allowOlder);
    const Release r = ReleaseCommandLine::parse(requiredAnd({"--allow-older", "--name", "N"}));
    EXPECT_TRUE(r.allowOlder);
    EXPECT_EQ(r.name, "N");
}

TEST(ReleaseCommandLine, SigningKeyAndExpiryAreTakenAsGiven)
{
    EXPECT_EQ(ReleaseCommandLine::parse(required).expiresInDays, 0);
    const Release r = ReleaseCommandLine::parse(requiredAnd({"--expires-in", "365", "--signing-key", "maker.key"}));
    EXPECT_EQ(r.signingKey, "maker.key");
    EXPECT_EQ(r.expiresInDays, 365);
}

TEST(ReleaseCommandLine, RolloutIsTakenAsGivenAndAloneChangesOnlyTheShare)
{
    EXPECT_FALSE(ReleaseCommandLine::parse(required).rollout.has_value());
    const Release withInstaller = ReleaseCommandLine::parse(requiredAnd({"--rollout", "30"}));
    ASSERT_TRUE(withInstaller.rollout.has_value());
    EXPECT_EQ(withInstaller.rollout->percent(), 30);
    EXPECT_FALSE(withInstaller.changesShareOnly());
    const Release alone =
        ReleaseCommandLine::parse({"--folder", "f", "--sku", "s", "--version", "2.0", "--rollout", "0"});
    EXPECT_TRUE(alone.changesShareOnly());
    EXPECT_EQ(alone.rollout->percent(), 0);
}

TEST(ReleaseCommandLine, ComponentFileKeepsItsColons)
{
    const Release r = ReleaseCommandLine::parse(requiredAnd({"--component", "fx:effects:3.1:dir:x/fx.zip"}));
    ASSERT_EQ(r.components.size(), 1u);
    EXPECT_EQ(r.components[0].name, "fx");
    EXPECT_EQ(r.components[0].kind, "effects");
    EXPECT_EQ(r.components[0].version, "3.1");
    EXPECT_EQ(r.components[0].file, "dir:x/fx.zip");
}

} // namespace
} // namespace Corvane::Tools
