// A published resources folder served the way a maker serves it: by the project's resources server and by
// nginx with the README's configuration. Both answer descriptions at their request paths (the ARM variant
// for "?architecture=ARM") and installers with byte ranges; the project's server also merges several ids.
#include "tests/common/TempFolder.h"
#include "tests/common/Unprivileged.h"
#include "tests/support/HttpGet.h"
#include "tests/support/NginxServer.h"
#include "tools/publish-release/ReleasePublisher.h"
#include "tools/resources-server/ResourcesMerge.h"
#include "tools/resources-server/ResourcesRequest.h"
#include "tools/resources-server/ResourcesServer.h"
#include "updatemanager/src/model/ProductInfo.h"
#include "updatemanager/src/net/HttpTransfer.h"
#include "updatemanager/src/net/ResourcesApi.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace Corvane::Tools {
namespace {

using Corvane::Testing::HttpAnswer;
using Corvane::Testing::NginxServer;
using Corvane::Testing::TempFolder;
using Corvane::Testing::httpGet;
using Corvane::Testing::readWholeFile;

enum class Server
{
    Project,
    Nginx
};

// One server of the folder `site`.
class ServedSite
{
public:
    ServedSite(Server kind, const std::string& site)
    {
        if (kind == Server::Nginx)
            nginx = std::make_unique<NginxServer>(site);
        else
        {
            project = std::make_unique<ResourcesServer>();
            project->serveFolder(site);
        }
    }
    std::string baseUrl() const { return nginx ? nginx->baseUrl() : project->baseUrl(); }

private:
    std::unique_ptr<ResourcesServer> project;
    std::unique_ptr<NginxServer> nginx;
};

// Publishes product A (with an ARM installer) and product B (without) into a site, then serves it.
class ResourcesFolderServing : public ::testing::TestWithParam<Server>
{
protected:
    TempFolder work;
    std::string site = work.file("site");
    std::unique_ptr<ServedSite> server;
    PublishedRelease a;
    PublishedRelease b;

    void SetUp() override
    {
        boost::filesystem::create_directories(site);
        server = std::make_unique<ServedSite>(GetParam(), site);
        a = publish("A", "2.0", "installer of A, 2.0, for Intel", "installer of A, 2.0, for ARM");
        b = publish("B", "3.1", "installer of B, 3.1", "");
        // nginx's workers run as an unprivileged user.
        Corvane::Testing::openToEveryone(work.path().string());
    }

    PublishedRelease publish(const std::string& sku, const std::string& version, const std::string& installer,
                             const std::string& armInstaller)
    {
        Release release;
        release.folder = site;
        release.baseUrl = server->baseUrl();
        release.sku = sku;
        release.version = version;
        release.installer = work.write(sku + "/" + sku + "-" + version + ".zip", installer);
        if (!armInstaller.empty())
            release.armInstaller = work.write(sku + "/arm/" + sku + "-" + version + ".zip", armInstaller);
        return ReleasePublisher(release).publish();
    }

    std::string descriptionUrl(const std::string& ids) const
    {
        return server->baseUrl() + "/api/resources/soft/" + ids + "/mac/latest";
    }
};

TEST_P(ResourcesFolderServing, DescriptionsAreServedAtTheirRequestPathsAndArmRequestsGetTheArmVariant)
{
    struct Case
    {
        std::string query;
        std::string id;
        bool armFile;
    };
    for (const Case& c : {Case{"?architecture=intel", "A", false}, Case{"?architecture=ARM", "A", true},
                          Case{"", "A", false}, Case{"?architecture=ARM", "B", false},
                          Case{"?architecture=intel", "B", false}})
    {
        const HttpAnswer answer = httpGet(descriptionUrl(c.id) + c.query);
        EXPECT_EQ(answer.status, 200) << c.id << c.query;
        const std::string file =
            site + "/" + ResourcesRequest::descriptionPath("soft", c.id, "mac", "latest", c.armFile);
        EXPECT_EQ(answer.body, readWholeFile(file)) << c.id << c.query;
    }
    EXPECT_EQ(httpGet(descriptionUrl("C") + "?architecture=intel").status, 404);
    EXPECT_EQ(httpGet(descriptionUrl("C") + "?architecture=ARM").status, 404);
}

TEST_P(ResourcesFolderServing, InstallersAndDescriptionsAreServedWithByteRanges)
{
    const std::string installer = readWholeFile(a.installer.path);
    const std::string path = a.installer.url.substr(server->baseUrl().size());
    struct Case
    {
        std::string url;
        std::string whole;
    };
    for (const Case& c : {Case{server->baseUrl() + path, installer},
                          Case{descriptionUrl("A") + "?architecture=ARM", readWholeFile(a.descriptions[1])}})
    {
        const HttpAnswer whole = httpGet(c.url);
        EXPECT_EQ(whole.status, 200) << c.url;
        EXPECT_EQ(whole.body, c.whole) << c.url;
        const HttpAnswer tail = httpGet(c.url, "bytes=10-");
        EXPECT_EQ(tail.status, 206) << c.url;
        EXPECT_EQ(tail.body, c.whole.substr(10)) << c.url;
        EXPECT_EQ(tail.contentRange,
                  "bytes 10-" + std::to_string(c.whole.size() - 1) + "/" + std::to_string(c.whole.size()))
            << c.url;
        EXPECT_EQ(httpGet(c.url, "bytes=" + std::to_string(c.whole.size()) + "-").status, 416) << c.url;
    }
}

TEST_P(ResourcesFolderServing, TheUpdatersReaderTakesTheDescriptionOfEachVariant)
{
    for (const bool arm : {false, true})
    {
        UpdateManager::HttpTransfer transfer;
        boost::property_tree::ptree answer;
        ASSERT_TRUE(UpdateManager::FetchResources(
            transfer,
            UpdateManager::BuildResourcesUrl(server->baseUrl(), "soft", {"A"}, "mac", "latest") +
                (arm ? "?architecture=ARM" : "?architecture=intel"),
            answer, {}));
        UpdateManager::ProductInfo record;
        record.scanned.id = "A";
        ASSERT_TRUE(UpdateManager::AddResourceServerInfo(record, answer.get_child("resources").front().second));
        const PublishedFile& installer = arm ? a.armInstaller : a.installer;
        EXPECT_EQ(record.installerUrl, installer.url);
        EXPECT_EQ(record.installerSize, installer.size);
        EXPECT_EQ(record.installerChecksum, installer.checksum);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ResourcesFolderServing, ::testing::Values(Server::Project, Server::Nginx),
                         [](const ::testing::TestParamInfo<Server>& p) {
                             return std::string(p.param == Server::Nginx ? "Nginx" : "ProjectServer");
                         });

// Only the project's server answers several ids at once, as the updater's library may ask.
class ProjectServerMerge : public ::testing::Test
{
protected:
    TempFolder work;
    std::string site = work.file("site");
    ResourcesServer server;

    void SetUp() override { server.serveFolder(site); }

    void publish(const std::string& sku, const std::string& version, bool arm)
    {
        Release release;
        release.folder = site;
        release.baseUrl = server.baseUrl();
        release.sku = sku;
        release.version = version;
        release.installer = work.write(sku + ".zip", sku);
        if (arm)
            release.armInstaller = work.write("arm/" + sku + ".zip", sku + " for ARM");
        ReleasePublisher(release).publish();
    }
};

TEST_F(ProjectServerMerge, SeveralIdsGetTheDescriptionsOfEachInOneAnswer)
{
    publish("A", "2.0", true);
    publish("B", "3.1", false);
    struct Case
    {
        std::vector<std::string> ids;
        bool arm;
        std::vector<std::string> expected; // sku and installer file of each element, in order
    };
    for (const Case& c : {Case{{"A", "B"}, false, {"A", "A.zip", "B", "B.zip"}},
                          Case{{"B", "A"}, true, {"B", "B.zip", "A", "arm/A.zip"}},
                          Case{{"A", "unknown", "B"}, false, {"A", "A.zip", "B", "B.zip"}}})
    {
        UpdateManager::HttpTransfer transfer;
        boost::property_tree::ptree answer;
        const std::string url = UpdateManager::BuildResourcesUrl(server.baseUrl(), "soft", c.ids, "mac", "latest") +
                                (c.arm ? "?architecture=ARM" : "?architecture=intel");
        ASSERT_TRUE(UpdateManager::FetchResources(transfer, url, answer, {})) << url;
        std::vector<std::string> found;
        for (const auto& [name, element] : answer.get_child("resources"))
        {
            UpdateManager::ProductInfo record;
            record.scanned.id = element.get<std::string>("product_sku");
            EXPECT_TRUE(UpdateManager::AddResourceServerInfo(record, element)) << url;
            found.push_back(record.serverSku);
            found.push_back(record.installerUrl.substr(record.installerUrl.rfind(record.latestVersion) +
                                                       record.latestVersion.size() + 1));
        }
        EXPECT_EQ(found, c.expected) << url;
    }
    // The ";" reaches the server encoded, as the updater's transfer sends it.
    bool sawEncoded = false;
    for (const RecordedRequest& request : server.requests())
        sawEncoded = sawEncoded || request.uri.find("A%3BB") != std::string::npos;
    EXPECT_TRUE(sawEncoded);
    EXPECT_EQ(Corvane::Testing::httpGet(server.baseUrl() + "/api/resources/soft/X%3BY/mac/latest").status, 404);
}

TEST(ResourcesMerge, KeepsTheElementsInOrderAndLeavesOutWhatIsNotJson)
{
    const std::string merged = MergeResourcesAnswers(
        {"{\"resources\": [{\"product_sku\": \"A\", \"name\": \"caf\xC3\xA9\"}]}", "not json",
         "{\"other\": 1}", "{\"resources\": [{\"product_sku\": \"B\"}, {\"product_sku\": \"C\"}]}"});
    EXPECT_EQ(merged, "{\n  \"resources\": [\n    {\n      \"product_sku\": \"A\",\n      \"name\": \"caf\xC3\xA9\"\n"
                      "    },\n    {\n      \"product_sku\": \"B\"\n    },\n    {\n      \"product_sku\": \"C\"\n"
                      "    }\n  ]\n}\n");
    EXPECT_EQ(MergeResourcesAnswers({}), "{\n  \"resources\": []\n}\n");
}

struct RequestCase
{
    const char* name;
    std::string path;
    std::string query;
    std::optional<std::vector<std::string>> candidates; // of the first id; nothing: not a resources request
    std::vector<std::string> ids;
};

class ResourcesRequestParse : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(ResourcesRequestParse, FindsTheIdsAndWhereTheirDescriptionsAre)
{
    const RequestCase& c = GetParam();
    const std::optional<ResourcesRequest> request = ResourcesRequest::parse(c.path, c.query);
    ASSERT_EQ(request.has_value(), c.candidates.has_value());
    if (!request)
        return;
    EXPECT_EQ(request->ids, c.ids);
    EXPECT_EQ(request->candidates(c.ids.front()), *c.candidates);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourcesRequestParse,
    ::testing::Values(
        RequestCase{"OneId", "/api/resources/soft/A/mac/latest", "architecture=intel",
                    std::vector<std::string>{"/api/resources/soft/A/mac/latest"}, {"A"}},
        RequestCase{"Arm", "/api/resources/soft/A/mac/latest", "x=1&architecture=ARM",
                    std::vector<std::string>{"/api/resources/soft/A/mac/latest.arm",
                                             "/api/resources/soft/A/mac/latest"},
                    {"A"}},
        RequestCase{"SeveralIds", "/api/resources/soft/A;B;;C/macARM/latest", "",
                    std::vector<std::string>{"/api/resources/soft/A/macARM/latest"}, {"A", "B", "C"}},
        RequestCase{"NoPlatform", "/api/resources/soft/A/latest", "",
                    std::vector<std::string>{"/api/resources/soft/A/latest"}, {"A"}},
        RequestCase{"DotDot", "/api/resources/soft/../mac/latest", "", std::nullopt, {}},
        RequestCase{"TooShort", "/api/resources/soft/A", "", std::nullopt, {}},
        RequestCase{"TooLong", "/api/resources/soft/A/mac/latest/x", "", std::nullopt, {}},
        RequestCase{"OtherPath", "/files/soft/A/2.0/A.zip", "", std::nullopt, {}}),
    [](const ::testing::TestParamInfo<RequestCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace Corvane::Tools
