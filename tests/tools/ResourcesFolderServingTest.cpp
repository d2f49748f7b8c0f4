// A published resources folder served the way a maker serves it: by the project's resources server (over
// HTTP and HTTPS) and by nginx with the README's configuration. Both answer descriptions at their request
// paths (the ARM variant for "?architecture=ARM") and installers with byte ranges; the project's server also
// merges several ids, and sends a description that is published again while it answers whole.
#include "tests/common/Md5Of.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/support/HttpGet.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestCertificates.h"
#include "tools/publish-release/ReleasePublisher.h"
#include "tools/resources-server/ResourcesMerge.h"
#include "tools/resources-server/ResourcesRequest.h"
#include "tools/resources-server/ResourcesServer.h"
#include "updatemanager/src/model/ProductInfo.h"
#include "updatemanager/src/net/HttpTransfer.h"
#include "updatemanager/src/net/ResourcesApi.h"
#include "updatemanager/src/net/SSLContextInitializer.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <sstream>

namespace Corvane::Tools {
namespace {

using Corvane::Testing::HttpAnswer;
using Corvane::Testing::NginxServer;
using Corvane::Testing::TempFolder;
using Corvane::Testing::TestCertificates;
using Corvane::Testing::ZipBytes;
using Corvane::Testing::httpGet;
using Corvane::Testing::readWholeFile;

// The parameter of ResourcesFolderServing: each of its tests runs once per value, so what the
// tests expect has to hold for both servers.
enum class Server
{
    Project,
    Nginx
};

// One server of the folder `site`.
class ServedSite
{
public:
    // Sets exactly one of the two pointers, and baseUrl() tells the kinds apart by whether nginx
    // is set. A further kind would need its own pointer and a branch in both places.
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
    // Members are initialized in the order they are declared, so work has to stand before site,
    // whose initializer calls it. They are destroyed in reverse, so the server goes before the
    // folder it serves.
    TempFolder work;
    std::string site = work.file("site");
    std::unique_ptr<ServedSite> server;
    PublishedRelease a;
    PublishedRelease b;

    // The order matters: the folder exists before a server is pointed at it, the server runs
    // before publish() asks for its base URL, and the folder is opened to everyone last, so that
    // the files just published are included.
    void SetUp() override
    {
        boost::filesystem::create_directories(site);
        server = std::make_unique<ServedSite>(GetParam(), site);
        a = publish("A", "2.0", "installer of A, 2.0, for Intel", "installer of A, 2.0, for ARM");
        b = publish("B", "3.1", "installer of B, 3.1", "");
        // nginx's workers run as an unprivileged user.
        Corvane::Testing::openToEveryone(work.path().string());
    }

    // Publishes one product into the folder already being served, and returns the paths, URLs,
    // sizes and checksums that the tests compare the answers with. An empty armInstaller leaves
    // release.armInstaller unset, which makes a product without an ARM variant.
    PublishedRelease publish(const std::string& sku, const std::string& version, const std::string& installer,
                             const std::string& armInstaller)
    {
        Release release;
        release.folder = site;
        // The published installer URLs begin with this address, and the tests request them as they
        // stand, so it has to be that of the running server.
        release.baseUrl = server->baseUrl();
        release.sku = sku;
        release.version = version;
        // The source archives lie in the work folder beside the site, not in it. For A 2.0 they
        // are A/A-2.0.zip and A/arm/A-2.0.zip: the file name is the same and only the arm folder
        // keeps the second from overwriting the first.
        release.installer = work.write(sku + "/" + sku + "-" + version + ".zip", ZipBytes({{"README", installer}}));
        if (!armInstaller.empty())
            release.armInstaller =
                work.write(sku + "/arm/" + sku + "-" + version + ".zip", ZipBytes({{"README", armInstaller}}));
        return ReleasePublisher(release).publish();
    }

    // Leaves the query to the caller: "A" gives the base URL followed by
    // /api/resources/soft/A/mac/latest, and the tests append "?architecture=..." themselves.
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
        // Which file is expected, not which one is asked for: B has no ARM installer, so its ARM
        // request expects the plain description.
        bool armFile;
    };
    // A request without a query counts as one for the plain variant, as the third case shows.
    for (const Case& c : {Case{"?architecture=intel", "A", false}, Case{"?architecture=ARM", "A", true},
                          Case{"", "A", false}, Case{"?architecture=ARM", "B", false},
                          Case{"?architecture=intel", "B", false}})
    {
        const HttpAnswer answer = httpGet(descriptionUrl(c.id) + c.query);
        EXPECT_EQ(answer.status, 200) << c.id << c.query;
        // The answer is compared byte for byte with the file on disk, so this test stays valid
        // when the contents of a description change, as long as descriptionPath() names the place
        // the publisher writes to.
        const std::string file =
            site + "/" + ResourcesRequest::descriptionPath("soft", c.id, "mac", "latest", c.armFile);
        EXPECT_EQ(answer.body, readWholeFile(file)) << c.id << c.query;
    }
    // The ARM request falls back to the plain description for B, but for a product with neither
    // file the fallback has to end in 404 too.
    EXPECT_EQ(httpGet(descriptionUrl("C") + "?architecture=intel").status, 404);
    EXPECT_EQ(httpGet(descriptionUrl("C") + "?architecture=ARM").status, 404);
}

TEST_P(ResourcesFolderServing, InstallersAndDescriptionsAreServedWithByteRanges)
{
    const std::string installer = readWholeFile(a.installer.path);
    // The published URL begins with the base URL, so cutting off that many characters leaves the
    // path on the server.
    const std::string path = a.installer.url.substr(server->baseUrl().size());
    struct Case
    {
        std::string url;
        std::string whole;
    };
    // The second entry of descriptions is the ARM one: it is compared with the answer to the ARM
    // request. It has no file extension and is reached through a query, so it covers ranges on a
    // path the server has to choose first.
    for (const Case& c : {Case{server->baseUrl() + path, installer},
                          Case{descriptionUrl("A") + "?architecture=ARM", readWholeFile(a.descriptions[1])}})
    {
        const HttpAnswer whole = httpGet(c.url);
        EXPECT_EQ(whole.status, 200) << c.url;
        EXPECT_EQ(whole.body, c.whole) << c.url;
        const HttpAnswer tail = httpGet(c.url, "bytes=10-");
        EXPECT_EQ(tail.status, 206) << c.url;
        EXPECT_EQ(tail.body, c.whole.substr(10)) << c.url;
        // Positions count from 0 and the last one is included, so a file of 500 bytes gives "bytes
        // 10-499/500".
        EXPECT_EQ(tail.contentRange,
                  "bytes 10-" + std::to_string(c.whole.size() - 1) + "/" + std::to_string(c.whole.size()))
            << c.url;
        // A start equal to the size is the first position past the end: for 500 bytes the last
        // valid start is 499, and "bytes=500-" cannot be satisfied.
        EXPECT_EQ(httpGet(c.url, "bytes=" + std::to_string(c.whole.size()) + "-").status, 416) << c.url;
    }
}

// Reads the descriptions with the updater's own code instead of httpGet, and compares the record
// with what the publisher returned. A change of the format on one side alone fails here.
TEST_P(ResourcesFolderServing, TheUpdatersReaderTakesTheDescriptionOfEachVariant)
{
    for (const bool arm : {false, true})
    {
        UpdateManager::HttpTransfer transfer;
        boost::property_tree::ptree answer;
        // An assertion that ends the test, because get_child() below throws when the answer has no
        // "resources".
        ASSERT_TRUE(UpdateManager::FetchResources(
            transfer,
            UpdateManager::BuildResourcesUrl(server->baseUrl(), "soft", {"A"}, "mac", "latest") +
                (arm ? "?architecture=ARM" : "?architecture=intel"),
            answer, {}));
        UpdateManager::ProductInfo record;
        record.scanned.id = "A";
        // A property tree holds an array as children with empty keys, so front() is a pair of key
        // and element, and second is the description itself.
        ASSERT_TRUE(UpdateManager::AddResourceServerInfo(record, answer.get_child("resources").front().second));
        const PublishedFile& installer = arm ? a.armInstaller : a.installer;
        EXPECT_EQ(record.installerUrl, installer.url);
        EXPECT_EQ(record.installerSize, installer.size);
        EXPECT_EQ(record.installerChecksum, installer.checksum);
    }
}

// The last argument gives each run a readable name in place of an index. GoogleTest accepts only
// letters, digits and underscores there.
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

    // The server is up before anything is published, because publish() writes its base URL into
    // the descriptions. The descriptions are therefore found when a request comes, not when
    // serving starts.
    void SetUp() override { server.serveFolder(site); }

    // The installers are named without their version, A.zip and arm/A.zip, because the test below
    // finds the file name by searching the URL for the last occurrence of the version.
    void publish(const std::string& sku, const std::string& version, bool arm)
    {
        Release release;
        release.folder = site;
        release.baseUrl = server.baseUrl();
        release.sku = sku;
        release.version = version;
        release.installer = work.write(sku + ".zip", ZipBytes({{sku, sku}}));
        if (arm)
            release.armInstaller = work.write("arm/" + sku + ".zip", ZipBytes({{sku, sku + " for ARM"}}));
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
    // The second case asks in reverse order and for ARM: the elements follow the order of the
    // request, and each id falls back by itself, so B gives its plain installer beside A's ARM
    // one. In the third case an id without a description is left out and the others are still
    // answered.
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
            // The id comes from the element, since one answer holds several products and an
            // unknown id shifts the positions against c.ids.
            record.scanned.id = element.get<std::string>("product_sku");
            EXPECT_TRUE(UpdateManager::AddResourceServerInfo(record, element)) << url;
            found.push_back(record.serverSku);
            // Cuts the URL behind the version folder: in a URL ending in /2.0/arm/A.zip, rfind()
            // gives the start of "2.0", its length 3 and 1 for the slash are added, and
            // "arm/A.zip" remains. The arm folder is kept, which is how the ARM variant is told
            // from the plain one.
            found.push_back(record.installerUrl.substr(record.installerUrl.rfind(record.latestVersion) +
                                                       record.latestVersion.size() + 1));
        }
        EXPECT_EQ(found, c.expected) << url;
    }
    // The ";" reaches the server encoded, as the updater's transfer sends it.
    bool sawEncoded = false;
    // Only the first case asks for A directly followed by B, so its request is the one that sets
    // the flag.
    for (const RecordedRequest& request : server.requests())
        sawEncoded = sawEncoded || request.uri.find("A%3BB") != std::string::npos;
    EXPECT_TRUE(sawEncoded);
    // When none of several ids is known, the answer is 404 and not an empty list.
    EXPECT_EQ(Corvane::Testing::httpGet(server.baseUrl() + "/api/resources/soft/X%3BY/mac/latest").status, 404);
}

// The project's server over HTTPS, with a certificate of a test CA that this process trusts alone: the
// updater's own reader and transfer take the description, then the installer whole and resumed.
class ProjectServerOverHttps : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The certificates are released with the suite,
    // while the static tlsClient stays until the process ends.
    static void SetUpTestSuite()
    {
        certificates = std::make_unique<TestCertificates>();
        certificates->trustTestCaOnly();
        // The process's TLS client, set up once, after the test CA is the one trusted.
        static const Poco::Corvane::SSLContextInitializer tlsClient;
    }
    static void TearDownTestSuite() { certificates.reset(); }

    // Static because SetUpTestSuite() runs without a fixture object. The tests use it for the
    // options of their servers.
    static std::unique_ptr<TestCertificates> certificates;
    TempFolder work;
    std::string site = work.file("site");
};

std::unique_ptr<TestCertificates> ProjectServerOverHttps::certificates;

TEST_F(ProjectServerOverHttps, ThePublishedFolderIsServedToTheUpdatersReaderAndTransfer)
{
    ResourcesServer server(certificates->secureServerOptions());
    server.serveFolder(site);
    // rfind() with position 0 can match only at the start, so this checks the prefix. Without it
    // the test could pass over plain HTTP and prove nothing about TLS.
    ASSERT_EQ(server.baseUrl().rfind("https://", 0), 0u);
    Release release;
    release.folder = site;
    release.baseUrl = server.baseUrl();
    release.sku = "A";
    release.version = "2.0";
    // The finished archive has to be longer than 12345 bytes: the resumed transfer below starts
    // there, and substr() throws for a start beyond the end.
    const std::string installer = ZipBytes({{"A/README", std::string(20000, 'a') + "served over HTTPS"}});
    release.installer = work.write("A-2.0.zip", installer);
    release.armInstaller = work.write("arm/A-2.0.zip", ZipBytes({{"A/README", "for ARM"}}));
    const PublishedRelease published = ReleasePublisher(release).publish();

    for (const bool arm : {false, true})
    {
        UpdateManager::HttpTransfer transfer;
        boost::property_tree::ptree answer;
        ASSERT_TRUE(UpdateManager::FetchResources(
            transfer,
            UpdateManager::BuildResourcesUrl(server.baseUrl(), "soft", {"A"}, "mac", "latest") +
                (arm ? "?architecture=ARM" : "?architecture=intel"),
            answer, {}));
        UpdateManager::ProductInfo record;
        record.scanned.id = "A";
        ASSERT_TRUE(UpdateManager::AddResourceServerInfo(record, answer.get_child("resources").front().second));
        EXPECT_EQ(record.installerUrl, (arm ? published.armInstaller : published.installer).url);
    }

    // One transfer object serves both rounds, so the second also shows that nothing of the
    // finished first download is left in it.
    UpdateManager::HttpTransfer transfer;
    for (const std::int64_t start : {std::int64_t{0}, std::int64_t{12345}})
    {
        std::ostringstream body;
        // Set before OpenRequest(), which sends the start as a Range header: 12345 becomes
        // "bytes=12345-".
        transfer.SetStart(start);
        transfer.OpenRequest(published.installer.url, {});
        ASSERT_TRUE(transfer.IsOk()) << start;
        transfer.ReadBody(body);
        EXPECT_EQ(transfer.GetStatus(), UpdateManager::TransferStatus::BodyComplete) << start;
        EXPECT_EQ(transfer.GetStart(), start);
        // The body holds only what was sent from the start on, so it is compared with the rest of
        // the installer and not with the whole.
        EXPECT_EQ(body.str(), installer.substr(static_cast<std::size_t>(start))) << start;
    }
    EXPECT_EQ(Corvane::Testing::Md5Of(installer), published.installer.checksum);
    // Looks at the last request recorded, which is the resumed download only because 12345 is the
    // last start of the loop. A request added after it would break this check.
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=12345-");
}

// A publication that renames a new description into place while the server answers the request for the old
// one: the answer is one of the two, whole, never the new bytes cut to the old length.
TEST(ProjectServerAnswer, ADescriptionPublishedAgainWhileItIsAnsweredIsSentWhole)
{
    TempFolder work;
    const std::string site = work.file("site");
    // Atomic because the hook may run on a server thread while the test's thread sets and reads
    // it. It is declared before the server, as is next, so both outlive the hook that refers to
    // them.
    std::atomic<bool> publishOnNextRequest{false};
    Release next;
    // The server's hook sees each request once its file is looked up, before the answer is sent.
    ResourcesServer server(ResourcesServer::Options(), [&](Exchange&) {
        // exchange() clears the flag as it reads it, so the second release is published once,
        // during the first request after the flag is set.
        if (publishOnNextRequest.exchange(false))
            ReleasePublisher(next).publish();
        // With false the server goes on to send its own answer, which is the one examined below.
        return false;
    });
    server.serveFolder(site);

    Release first;
    first.folder = site;
    first.baseUrl = server.baseUrl();
    first.sku = "A";
    first.version = "2.0";
    first.installer = work.write("A-2.0.zip", ZipBytes({{"A/README", "2.0"}}));
    ReleasePublisher(first).publish();
    // The second release is completed before the flag is raised, so the hook never sees it half
    // filled.
    next = first;
    next.version = "2.1";
    next.installer = work.write("A-2.1.zip", ZipBytes({{"A/README", "2.1"}}));
    // The notes make the second description some 3000 characters longer than the first, so that
    // new bytes cut to the old length would equal neither file.
    next.releaseNotes = work.write("notes.html", "<p>" + std::string(3000, 'n') + "</p>");
    const std::string description = site + "/" + ResourcesRequest::descriptionPath("soft", "A", "mac", "latest", false);
    const std::string before = readWholeFile(description);

    publishOnNextRequest = true;
    const HttpAnswer answer = httpGet(server.url("/api/resources/soft/A/mac/latest?architecture=intel"));

    // The flag is still set if the hook did not run, and the answer would then say nothing about a
    // publication in between.
    ASSERT_FALSE(publishOnNextRequest) << "not published during the answer";
    const std::string after = readWholeFile(description);
    // Makes sure that the file really changed. If before and after were equal, the comparison
    // below could not tell the two apart.
    ASSERT_NE(after.find("\"2.1\""), std::string::npos);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == before || answer.body == after) << answer.body;
}

// The byte ranges of one request, as HTTP defines them: one range of the forms FIRST-LAST, FIRST- and
// -COUNT is answered, and so is a list of ranges of which one alone is satisfiable; another unit or a
// malformed header get the whole file. Answers with several parts are tested in MultiRangeServingTest.
struct RangeCase
{
    const char* name;
    std::string range;
    // 206 when at least one position asked for exists, 416 when the header is well formed but none
    // does, and 200 with the whole file when the header is to be ignored.
    int status;
    std::string body;
    std::string contentRange;
};

// GoogleTest finds this through the namespace of RangeCase and prints the case's name in messages
// instead of its raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class ProjectServerRanges : public ::testing::TestWithParam<RangeCase>
{
};

// Twenty different characters, so a body shows which positions were sent: a digit stands at its
// own position, and "a" to "j" stand at 10 to 19.
const std::string rangedFile = "0123456789abcdefghij";

TEST_P(ProjectServerRanges, AnswerTheRangeAsked)
{
    TempFolder site;
    site.write("files/twenty.bin", rangedFile);
    ResourcesServer server;
    server.serveFolder(site.path().string());
    const RangeCase& c = GetParam();

    const HttpAnswer answer = httpGet(server.url("/files/twenty.bin"), c.range);

    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.contentRange, c.contentRange);
}

// Ends are clipped to the file: 15-99 becomes 15-19, the suffix -4 starts at 20 - 4 = 16, and -50
// starts at 0. A start of 20 is already past the end, and -0 asks for no byte, so both get 416. A
// range whose last position is before its first, 9-5, counts as malformed, and one malformed entry
// voids a whole list. The number of twenty nines does not fit in 64 bits and is treated as
// malformed too, not as a start past the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectServerRanges,
    ::testing::Values(RangeCase{"None", "", 200, rangedFile, ""},
                      RangeCase{"FromTo", "bytes=0-9", 206, "0123456789", "bytes 0-9/20"},
                      RangeCase{"OneByte", "bytes=5-5", 206, "5", "bytes 5-5/20"},
                      RangeCase{"LastByte", "bytes=19-19", 206, "j", "bytes 19-19/20"},
                      RangeCase{"ToPastTheEnd", "bytes=15-99", 206, "fghij", "bytes 15-19/20"},
                      RangeCase{"From", "bytes=10-", 206, "abcdefghij", "bytes 10-19/20"},
                      RangeCase{"Suffix", "bytes=-4", 206, "ghij", "bytes 16-19/20"},
                      RangeCase{"SuffixLongerThanTheFile", "bytes=-50", 206, rangedFile, "bytes 0-19/20"},
                      RangeCase{"UnitInCapitals", "Bytes=2-3", 206, "23", "bytes 2-3/20"},
                      RangeCase{"FromTheEnd", "bytes=20-", 416, "", "bytes */20"},
                      RangeCase{"FromToPastTheEnd", "bytes=25-30", 416, "", "bytes */20"},
                      RangeCase{"EmptySuffix", "bytes=-0", 416, "", "bytes */20"},
                      RangeCase{"LastBeforeFirst", "bytes=9-5", 200, rangedFile, ""},
                      RangeCase{"SeveralRangesOneSatisfiable", "bytes=0-1,50-60", 206, "01", "bytes 0-1/20"},
                      RangeCase{"SeveralRangesNoneSatisfiable", "bytes=30-40,-0", 416, "", "bytes */20"},
                      RangeCase{"SeveralRangesOneMalformed", "bytes=0-1,5", 200, rangedFile, ""},
                      RangeCase{"OtherUnit", "items=0-5", 200, rangedFile, ""},
                      RangeCase{"NoDash", "bytes=5", 200, rangedFile, ""},
                      RangeCase{"NotANumber", "bytes=a-5", 200, rangedFile, ""},
                      RangeCase{"Signed", "bytes=+1-5", 200, rangedFile, ""},
                      RangeCase{"NoPositions", "bytes=-", 200, rangedFile, ""},
                      RangeCase{"BeyondAnyFile", "bytes=99999999999999999999-", 200, rangedFile, ""}),
    [](const ::testing::TestParamInfo<RangeCase>& p) { return std::string(p.param.name); });

TEST(ResourcesMerge, KeepsTheElementsInOrderAndLeavesOutWhatIsNotJson)
{
    // The second answer is no JSON and the third has no "resources"; both add nothing and do not
    // stop the merge. The two bytes after "caf" are one UTF-8 character, which has to come out as
    // the same bytes and not as an escape.
    const std::string merged = MergeResourcesAnswers(
        {"{\"resources\": [{\"product_sku\": \"A\", \"name\": \"caf\xC3\xA9\"}]}", "not json",
         "{\"other\": 1}", "{\"resources\": [{\"product_sku\": \"B\"}, {\"product_sku\": \"C\"}]}"});
    // The text is compared exactly, so the indentation of two spaces, the order of the keys and
    // the final newline are part of what is checked.
    EXPECT_EQ(merged, "{\n  \"resources\": [\n    {\n      \"product_sku\": \"A\",\n      \"name\": \"caf\xC3\xA9\"\n"
                      "    },\n    {\n      \"product_sku\": \"B\"\n    },\n    {\n      \"product_sku\": \"C\"\n"
                      "    }\n  ]\n}\n");
    // With nothing to merge, "resources" is still an array, so a reader can loop over it as usual.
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
    // Has to stop the test on a mismatch: the lines below read both optionals, and a refused
    // request ends at the return.
    ASSERT_EQ(request.has_value(), c.candidates.has_value());
    if (!request)
        return;
    EXPECT_EQ(request->ids, c.ids);
    // The order of the candidates is compared as well, since the ARM file has to be tried before
    // the plain one. Every case that gets this far needs at least one id for front().
    EXPECT_EQ(request->candidates(c.ids.front()), *c.candidates);
}

// The empty id in "A;B;;C" is dropped. Only the architecture parameter asks for the ARM file,
// wherever it stands in the query; "macARM" as the platform does not. One or two parts may follow
// the ids, so "A" alone is too short and "A/mac/latest/x" too long. An id of ".." is refused, as
// it would become a step upwards in a file path.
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
