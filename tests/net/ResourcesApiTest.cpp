#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/net/NetTestEnvironment.h"
#include "tests/support/ProxyServer.h"
#include "updatemanager/src/net/ReleaseNotesFile.h"
#include "updatemanager/src/net/ResourcesApi.h"

#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>

#include <chrono>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

using boost::property_tree::ptree;
using Corvane::Testing::Behaviour;
using Corvane::Testing::LogCapture;
using Corvane::Testing::TempFolder;
using Corvane::Testing::TestHttpServer;
using Corvane::Testing::readWholeFile;

ptree parse(const std::string& json)
{
    std::istringstream in(json);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

TEST(BuildResourcesUrl, JoinsTheIdsAndLeavesOutAnEmptyPlatform)
{
    EXPECT_EQ(BuildResourcesUrl("https://h", "soft", {"A", "B"}, "mac", "latest"),
              "https://h/api/resources/soft/A;B/mac/latest");
    EXPECT_EQ(BuildResourcesUrl("https://h/", "soft", {"A"}, "", "latest"), "https://h//api/resources/soft/A/latest");
    EXPECT_EQ(BuildResourcesUrl("http://h:8080/base", "soft", {"A"}, "macARM", "latest"),
              "http://h:8080/base/api/resources/soft/A/macARM/latest");
}

class FetchResourcesTest : public ::testing::Test
{
protected:
    FetchResourcesTest() { server.addAlias("/api/resources/", "/answer.json"); }

    bool fetch(const std::string& answer)
    {
        server.addFile("/answer.json", answer);
        return FetchResources(transfer, url, tree, headers);
    }

    LogCapture log{{"web"}};
    TestHttpServer server;
    HttpTransfer transfer;
    ptree tree;
    HttpTransfer::Headers headers{{"Res-Affinity", "beta"}};
    const std::string url =
        BuildResourcesUrl(server.baseUrl(), "soft", {"A", "B"}, "mac", "latest") + "?architecture=intel";
};

TEST_F(FetchResourcesTest, ParsesTheAnswerOfTheEncodedRequest)
{
    ASSERT_TRUE(fetch(R"({"resources":[{"product_sku":"A","size":42}]})"));
    EXPECT_EQ(tree.get_child("resources").front().second.get<std::string>("product_sku"), "A");
    const auto request = server.requests().back();
    EXPECT_EQ(request.uri, "/api/resources/soft/A%3BB/mac/latest?architecture=intel");
    EXPECT_EQ(request.header("Res-Affinity"), "beta");
}

TEST_F(FetchResourcesTest, RedirectedRequestIsFollowedWithItsHeaders)
{
    server.addFile("/moved.json", R"({"resources":[{"product_sku":"B"}]})");
    Behaviour moved;
    moved.status = 301;
    moved.headers["Location"] = "/moved.json";
    server.setBehaviour("/api/resources/soft/A;B/mac/latest", moved);
    ASSERT_TRUE(FetchResources(transfer, url, tree, headers));
    EXPECT_EQ(tree.get_child("resources").front().second.get<std::string>("product_sku"), "B");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].uri, "/moved.json");
    EXPECT_EQ(requests[1].header("Res-Affinity"), "beta");
}

TEST_F(FetchResourcesTest, BadAnswersAreRefusedWithTheirLines)
{
    struct Case
    {
        const char* name;
        std::string answer;
        std::string line;
    };
    const Case cases[] = {
        {"not json", "<html>oops</html>", "Invalid json format Response: "},
        {"truncated", R"({"resources":[{"product_sku":)", "Invalid json format Response: "},
        {"garbage bytes", std::string("\xff\xfe\x00\x01", 4), "Invalid json format Response: "},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), "Fatal error reading json response."},
    };
    for (const Case& c : cases)
    {
        tree = parse(R"({"kept":"1"})");
        EXPECT_FALSE(fetch(c.answer)) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
        EXPECT_EQ(tree.get<std::string>("kept", ""), "1") << c.name;
    }
    EXPECT_TRUE(log.contains("Received:\n<html>oops</html>"));
}

TEST_F(FetchResourcesTest, HugeAnswerIsRefused)
{
    std::string huge = R"({"resources":[],"padding":")";
    huge.append(static_cast<std::size_t>(MaxResourcesAnswerBytes), 'x');
    huge += "\"}";
    EXPECT_FALSE(fetch(huge));
    EXPECT_TRUE(log.contains("Failed to get resources, answer larger than"));
}

TEST_F(FetchResourcesTest, TransferFailuresKeepTheirStatus)
{
    struct Case
    {
        const char* name;
        Behaviour behaviour;
        TransferStatus status;
        std::string line;
    };
    Behaviour notFound;
    notFound.status = 404;
    Behaviour cut;
    cut.cutAfter = 10;
    cut.resetOnCut = true;
    Behaviour silent;
    silent.stallBeforeHead = true;
    Behaviour stalled;
    stalled.stallAfter = 5;
    const Case cases[] = {
        {"404", notFound, TransferStatus::RequestError, "Request /api/resources/soft/A%3BB/mac/latest"},
        {"cut", cut, TransferStatus::BodyInterrupted, "Failed to get resources, connection interrupted."},
        {"silent", silent, TransferStatus::ConnectionFailed, "Error connecting to "},
        {"stalled", stalled, TransferStatus::BodyInterrupted, "Failed to get resources, connection interrupted."},
    };
    for (const Case& c : cases)
    {
        server.setBehaviour("/api/resources/soft/A;B/mac/latest", c.behaviour);
        EXPECT_FALSE(fetch(R"({"resources":[{"product_sku":"A"}]})")) << c.name;
        EXPECT_EQ(transfer.GetStatus(), c.status) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
}

TEST_F(FetchResourcesTest, FailuresGiveAReasonAndSuccessNone)
{
    struct Case
    {
        const char* name;
        Behaviour behaviour;
        std::string answer;
        std::string reason; // a part of it
    };
    Behaviour notFound;
    notFound.status = 404;
    Behaviour cut;
    cut.cutAfter = 10;
    const Case cases[] = {
        {"404", notFound, R"({"resources":[]})", "knows no such product: the server answered 404 Not Found for " + url},
        {"cut", cut, R"({"resources":[{"product_sku":"A"}]})", "was cut short"},
        {"not json", Behaviour(), "<html>oops</html>", "with text that is not valid JSON"},
        {"deeply nested", Behaviour(), std::string(1000, '[') + std::string(1000, ']'), "cannot be read"},
        {"good", Behaviour(), R"({"resources":[]})", ""},
    };
    for (const Case& c : cases)
    {
        server.setBehaviour("/api/resources/soft/A;B/mac/latest", c.behaviour);
        server.addFile("/answer.json", c.answer);
        std::string reason = "left from before";
        EXPECT_EQ(FetchResources(transfer, url, tree, headers, reason), c.reason.empty()) << c.name;
        if (c.reason.empty())
            EXPECT_EQ(reason, "") << c.name;
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << c.name;
    }

    std::uint16_t closedPort = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = probe.address().port();
    }
    std::string reason;
    EXPECT_FALSE(FetchResources(transfer, "http://127.0.0.1:" + std::to_string(closedPort) + "/api", tree, headers,
                                reason));
    EXPECT_NE(reason.find("127.0.0.1:" + std::to_string(closedPort) + " refused the connection"), std::string::npos)
        << reason;
}

// A server that keeps silent or sends its answer a byte at a time holds the request only until the
// description deadline, whatever the receive time-out.
TEST_F(FetchResourcesTest, DeadlineBoundsAStalledOrDrippingServer)
{
    const Corvane::Testing::ScopedEnv deadline("CORVANE_HTTP_DESCRIPTION_DEADLINE", "2");
    const Corvane::Testing::ScopedEnv longWait("CORVANE_HTTP_TIMEOUT", "600");
    const Corvane::Testing::ScopedEnv noFloor("CORVANE_HTTP_LOW_SPEED_TIME", "600");
    Behaviour stalled;
    stalled.stallBeforeHead = true;
    Behaviour dripping;
    dripping.dripMilliseconds = 20;
    Behaviour drippingChunked = dripping;
    drippingChunked.chunked = true;
    Behaviour drippingHead = dripping;
    drippingHead.dripHead = true;
    Behaviour stalledInBody;
    stalledInBody.stallAfter = 20;
    stalledInBody.chunked = true;
    for (const Behaviour& behaviour : {stalled, dripping, drippingChunked, drippingHead, stalledInBody})
    {
        server.setBehaviour("/api/resources/soft/A;B/mac/latest", behaviour);
        server.addFile("/answer.json", R"({"resources":[)" + std::string(2000, ' ') + "]}");
        std::string reason;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(FetchResources(transfer, url, tree, headers, reason));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(2 + 3)) << reason;
        EXPECT_NE(reason.find("within the deadline of 2 s"), std::string::npos) << reason;
    }
    // The transfer is free of the deadline again for other requests.
    server.setBehaviour("/api/resources/soft/A;B/mac/latest", Behaviour());
    EXPECT_TRUE(fetch(R"({"resources":[]})"));
}

TEST_F(FetchResourcesTest, ThroughAProxyWithTheAffinityHeaderAndTheServersOwnRefusals)
{
    Corvane::Testing::ProxyServer proxy;
    const Corvane::Testing::ScopedEnv httpProxy("http_proxy", proxy.url());
    ASSERT_TRUE(fetch(R"({"resources":[{"product_sku":"A"}]})"));
    EXPECT_EQ(tree.get_child("resources").front().second.get<std::string>("product_sku"), "A");
    const auto request = server.requests().back();
    EXPECT_EQ(request.uri, "/api/resources/soft/A%3BB/mac/latest?architecture=intel");
    EXPECT_EQ(request.header("Res-Affinity"), "beta");
    EXPECT_NE(request.header("Via").find(Corvane::Testing::ProxyServer::ViaName), std::string::npos);
    EXPECT_TRUE(proxy.received("GET " + server.baseUrl() + "/api/resources/soft/A%3BB/mac/latest?architecture=intel"
                               " HTTP/1.1"))
        << proxy.log();

    // The server's own "not found", passed on by the proxy, stays the server's answer.
    Behaviour notFound;
    notFound.status = 404;
    server.setBehaviour("/api/resources/soft/A;B/mac/latest", notFound);
    EXPECT_FALSE(fetch(R"({"resources":[{"product_sku":"A"}]})"));
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::RequestError);
}

TEST_F(FetchResourcesTest, UnparsableServerUrlIsAFailureNotACrash)
{
    EXPECT_FALSE(FetchResources(transfer, "http://host:port/api", tree, headers));
    EXPECT_TRUE(log.contains("Invalid resources URL"));
}

class AddResourceServerInfoTest : public ::testing::Test
{
protected:
    AddResourceServerInfoTest()
    {
        record.scanned.id = "SKU1";
        record.scanned.type = "soft";
    }

    static std::string element(const std::string& extra = "")
    {
        return R"({"product_sku":"SKU1","product_id":"77","name":"Tesselo","permalink":"https://d/Setup.dmg",)"
               R"("version":"10.5.2","links":{"product_page":{"href":"https://p"},"faq_page":{"href":"https://f"},)"
               R"("buy":{"href":"https://b"},"product_resources":{"href":"https://r"}},)"
               R"("platform_min_version":"10.13","platform_max_version":"14","platform_display_version":"macOS 11",)"
               R"("size":"123456","checksum":"0123456789abcdef0123456789abcdef","params":{"a":"1","b":{"c":"2"}})" +
               extra + "}";
    }

    bool add(const std::string& json) { return AddResourceServerInfo(record, parse(json)); }

    LogCapture log{{"description"}};
    ProductInfo record;
};

TEST_F(AddResourceServerInfoTest, FillsEveryField)
{
    ASSERT_TRUE(add(element(R"(,"components":[{"name":"k1","permalink":"https://d/c1.zip","checksum":"c1",)"
                            R"("hash":"h1","version":"v1","kind":"id1","size":"10"}])")));
    EXPECT_EQ(record.scanned.name, "Tesselo");
    EXPECT_EQ(record.installerUrl, "https://d/Setup.dmg");
    EXPECT_EQ(record.latestVersion, "10.5.2");
    EXPECT_EQ(record.majorVersion, 10);
    EXPECT_EQ(record.productPageUrl, "https://p");
    EXPECT_EQ(record.faqPageUrl, "https://f");
    EXPECT_EQ(record.buyPageUrl, "https://b");
    EXPECT_EQ(record.resourcesPageUrl, "https://r");
    EXPECT_EQ(record.platformMinVersion, "10.13");
    EXPECT_EQ(record.platformMaxVersion, "14");
    EXPECT_EQ(record.platformDisplayVersion, "macOS 11");
    EXPECT_FALSE(record.is64BitOnly);
    EXPECT_EQ(record.installerSize, 123456u);
    EXPECT_EQ(record.installerChecksum, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(record.serverSku, "SKU1");
    EXPECT_EQ(record.params.get<std::string>("b.c"), "2");
    EXPECT_EQ(record.releaseNotesFile, "");
    ASSERT_EQ(record.components.size(), 1u);
    const ComponentDescription& component = record.components[0];
    EXPECT_EQ(component.selectionKey, "k1");
    EXPECT_EQ(component.url, "https://d/c1.zip");
    EXPECT_EQ(component.checksum, "c1");
    EXPECT_EQ(component.version, "h1");
    EXPECT_EQ(component.furtherText, "v1");
    EXPECT_EQ(component.identifier, "id1");
    EXPECT_EQ(component.size, 10u);
}

TEST_F(AddResourceServerInfoTest, ElementOfAnotherProductIsIgnoredSilently)
{
    record.scanned.id = "OTHER";
    EXPECT_FALSE(add(element()));
    EXPECT_TRUE(record.latestVersion.empty());
    EXPECT_TRUE(log.all().empty());
    record.scanned.id = "77"; // the product id matches too
    EXPECT_TRUE(add(element()));
}

TEST_F(AddResourceServerInfoTest, MissingRequiredKeysRejectTheDescription)
{
    struct Case
    {
        std::string json;
        std::string missing;
        bool nameKnown;
    };
    const Case cases[] = {
        {R"({"permalink":"p","version":"1.0","resources_site_link":"r"})", "product_sku", true},
        {R"({"product_sku":"SKU1","version":"1.0","resources_site_link":"r"})", "permalink", true},
        {R"({"product_sku":"SKU1","permalink":"p","resources_site_link":"r"})", "version", true},
        {R"({"product_sku":"SKU1","permalink":"p","version":"1.0"})", "resources_site_link", true},
        {R"({"product_sku":"SKU1","permalink":"p","version":"1.0","links":{"product_page":{"href":""}}})",
         "resources_site_link", true},
        {R"({"product_sku":"SKU1","permalink":"p","version":"1.0","resources_site_link":"r"})", "name", false},
    };
    for (const Case& c : cases)
    {
        record.scanned.name = c.nameKnown ? "Known" : "";
        EXPECT_FALSE(add(c.json)) << c.missing;
        EXPECT_TRUE(log.contains("AddResourceServerInfoParse error: No such node (" + c.missing + ")")) << c.missing;
    }
    record.scanned.name = "Known";
    EXPECT_TRUE(add(R"({"product_sku":"SKU1","permalink":"p","version":"1.0","resources_site_link":"r"})"));
    EXPECT_EQ(record.productPageUrl, "r");
    EXPECT_EQ(record.scanned.name, "Known");
}

TEST_F(AddResourceServerInfoTest, ComponentsAreRetainedOrRejectTheDescription)
{
    const std::string good = R"({"name":"n","permalink":"p","checksum":"c","hash":"h","kind":"k","size":"1"})";
    ASSERT_TRUE(add(element(
        R"(,"components":[)" + good +
        R"(,{"name":"n","permalink":"p","checksum":"c","hash":"h","kind":"kvt","size":"1"},)"
        R"({"name":"n","permalink":"p","checksum":"c","hash":"","kind":"k","size":"1"},)"
        R"({"name":"n","permalink":"","checksum":"c","hash":"h","kind":"k","size":"1"},)"
        R"({"name":"n","permalink":"p","checksum":"c","hash":"h","kind":"KVT","size":"2"}])")));
    ASSERT_EQ(record.components.size(), 2u);
    EXPECT_EQ(record.components[1].identifier, "KVT");

    // A component without size rejects the description, after the fields before it were replaced.
    record.latestVersion = "old";
    EXPECT_FALSE(add(element(
        R"(,"components":[{"name":"n","permalink":"p","checksum":"c","hash":"h","kind":"k"}])")));
    EXPECT_EQ(record.latestVersion, "10.5.2");
    EXPECT_TRUE(log.contains("AddResourceServerInfoParse error: No such node (size)"));

    EXPECT_FALSE(add(element(
        R"(,"components":[{"name":"n","permalink":"p","checksum":"c","hash":"h","kind":"k","size":"1x"}])")));
    EXPECT_TRUE(log.contains("AddResourceServerInfoParse error: conversion of data to type"));
}

// The signed statements travel as they came, for the install to check; a description without them, or with
// a "release_signature" of another shape, is still read (an updater without keys ignores them) and leaves no
// statement of an earlier description behind.
TEST_F(AddResourceServerInfoTest, SignedStatementsAreKeptAsTheyCame)
{
    ASSERT_TRUE(add(element(R"(,"release_signature":{"statement":"c3RhdGVtZW50","ed25519":"c2ln"},)"
                            R"("components":[{"name":"n","permalink":"p","checksum":"c","hash":"h","kind":"k",)"
                            R"("size":"1","release_signature":{"statement":"Y29tcG9uZW50","ed25519":"Y3NpZw=="}}])")));
    EXPECT_EQ(record.serverProductId, "77");
    EXPECT_EQ(record.installerSignature.statement, "c3RhdGVtZW50");
    EXPECT_EQ(record.installerSignature.signature, "c2ln");
    ASSERT_EQ(record.components.size(), 1u);
    EXPECT_EQ(record.components[0].signature.statement, "Y29tcG9uZW50");
    EXPECT_EQ(record.components[0].signature.signature, "Y3NpZw==");

    ASSERT_TRUE(add(element(R"(,"components":[{"name":"n","permalink":"p","checksum":"c","hash":"h","kind":"k",)"
                            R"("size":"1","release_signature":"not an object"}])")));
    EXPECT_TRUE(record.installerSignature.empty());
    ASSERT_EQ(record.components.size(), 1u);
    EXPECT_TRUE(record.components[0].signature.empty());

    ASSERT_TRUE(add(R"({"product_sku":"SKU1","permalink":"p","version":"2.0","resources_site_link":"r"})"));
    EXPECT_EQ(record.serverProductId, "");
}

// A component's kind names its ".info" file: a kind that is not a plain file name leaves the component out.
TEST_F(AddResourceServerInfoTest, ComponentWhoseKindIsNoPlainFileNameIsLeftOut)
{
    struct KindCase
    {
        std::string json; // the kind as it stands in the description
        bool kept;
    };
    const KindCase cases[] = {{R"("../x")", false},     {R"("a/b")", false},       {R"("..")", false},
                              {R"(".")", false},        {R"("/etc/x")", false},    {R"("a\\b")", false},
                              {R"("a\u0000b")", false}, {R"("a\nb")", false},      {R"("")", false},
                              {R"("plug-in 2.x")", true}, {R"("..plugin")", true}, {R"("x..")", true}};
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const std::string name = "component" + std::to_string(i);
        ASSERT_TRUE(add(element(R"(,"components":[{"name":")" + name +
                                R"(","permalink":"p","checksum":"c","hash":"h","size":"1","kind":)" + cases[i].json +
                                "}]")))
            << cases[i].json;
        EXPECT_EQ(record.components.size(), cases[i].kept ? 1u : 0u) << cases[i].json;
        EXPECT_EQ(log.contains("Component \"" + name + "\" of SKU1 left out: its kind is not a plain file name"),
                  !cases[i].kept)
            << cases[i].json;
    }
}

TEST_F(AddResourceServerInfoTest, SizeIsAWholeNumberOrZero)
{
    const std::pair<std::string, std::uint64_t> cases[] = {
        {R"("12abc")", 0}, {R"("42  ")", 42}, {"7", 7}, {R"("")", 0}, {R"({"x":"1"})", 0}};
    for (const auto& [size, expected] : cases)
    {
        std::string json = element();
        json.replace(json.find(R"("size":"123456")"), 15, "\"size\":" + size);
        EXPECT_TRUE(add(json)) << size;
        EXPECT_EQ(record.installerSize, expected) << size;
    }
}

TEST_F(AddResourceServerInfoTest, MajorVersionOrRejection)
{
    const std::pair<std::string, int> accepted[] = {{"10.5", 10}, {"2beta.1", 2}, {" 7.1", 7}, {"-3.0", -3}, {"12", 12}};
    for (const auto& [version, major] : accepted)
    {
        std::string json = element();
        json.replace(json.find("10.5.2"), 6, version);
        EXPECT_TRUE(add(json)) << version;
        EXPECT_EQ(record.majorVersion, major) << version;
    }
    for (const std::string version : {"beta.1", "", "99999999999.1"})
    {
        std::string json = element();
        json.replace(json.find("10.5.2"), 6, version);
        EXPECT_FALSE(add(json)) << version;
    }
    EXPECT_TRUE(log.contains("AddResourceServerInfoParse error: version has no leading number"));
}

TEST_F(AddResourceServerInfoTest, SixtyFourBitFlag)
{
    struct Case
    {
        std::string onlyFlag;
        std::string firstVersion;
        std::string display;
        bool is64BitOnly;
        std::string shown;
    };
    const Case cases[] = {
        {"true", "", "macOS 11", true, "macOS 11 64 bit"},
        {"1", "", "macOS 11 (64-bit)", true, "macOS 11 (64-bit)"},
        {"yes", "", "macOS 11", false, "macOS 11"},
        {"", "10.0", "macOS 11", true, "macOS 11 64 bit"},
        {"", "11.0", "macOS 11", false, "macOS 11"},
        {"", "garbage", "macOS 11", true, "macOS 11 64 bit"}, // unreadable: every release
        {"false", "", "", false, ""},
    };
    for (const Case& c : cases)
    {
        record.scanned.properties = ptree();
        if (!c.onlyFlag.empty())
            record.scanned.properties.put("64bit_only", c.onlyFlag);
        if (!c.firstVersion.empty())
            record.scanned.properties.put("first_64bit_only", c.firstVersion);
        std::string json = element();
        json.replace(json.find("macOS 11"), 8, c.display);
        ASSERT_TRUE(add(json));
        EXPECT_EQ(record.is64BitOnly, c.is64BitOnly) << c.onlyFlag << "/" << c.firstVersion;
        EXPECT_EQ(record.platformDisplayVersion, c.shown) << c.onlyFlag << "/" << c.firstVersion;
    }
}

TEST_F(AddResourceServerInfoTest, ReleaseNotesNeedAResourcesFolderAndValidText)
{
    // The resources folder is never set here: the folder is the relative "temp", whose parent is empty.
    EXPECT_TRUE(add(element(R"(,"release_notes_html":"<p>New</p>")")));
    EXPECT_EQ(record.releaseNotesFile, "");
    EXPECT_FALSE(boost::filesystem::exists("temp/soft_SKU1.html"));

    // The JSON reader refuses such bytes itself; a tree from elsewhere may still hold them.
    ptree invalid = parse(element());
    invalid.put("release_notes_html", "bad \xC3\x28 text");
    EXPECT_FALSE(AddResourceServerInfo(record, invalid));
    EXPECT_TRUE(log.contains("AddResourceServerInfoParse error: release_notes_html is not valid UTF-8"));
}

TEST_F(AddResourceServerInfoTest, WrongTypesGiveDefinedResults)
{
    ptree wrong = parse(element(R"(,"components":"none")"));
    wrong.put_child("checksum", parse(R"({"a":["x"]})"));
    EXPECT_TRUE(AddResourceServerInfo(record, wrong));
    EXPECT_TRUE(record.components.empty());
    EXPECT_EQ(record.installerChecksum, "");
    EXPECT_FALSE(add(element(R"(,"components":["just text"])")));
    EXPECT_FALSE(add("[1,2,3]"));
}

TEST(ReleaseNotesFile, WritesStyleAndStraightQuotesAndOverwrites)
{
    LogCapture log{{"description"}};
    TempFolder folder;
    const std::string resources = folder.path().string() + "/";
    const std::string notes = "<p>\xE2\x80\x9CNew\xE2\x80\x9D and \xE2\x80\x98old\xE2\x80\x99 \xC3\xA9</p>";
    const std::string url = WriteReleaseNotesFile(resources, "soft", "SKU 1", notes);
    const std::string path = resources + "temp/soft_SKU 1.html";
    EXPECT_EQ(url, "file://" + resources + "temp/soft_SKU%201.html");
    const std::string content = readWholeFile(path);
    const std::string style =
        "<style type=\"text/css\"> \nh1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \n"
        "li{font-size:18px;} \nh3{font-size:20px;}\nhtml{background-color:#f7f7f7;}\np{font-size:18px;}\n</style>";
    EXPECT_EQ(content, style + "\n\n<p>\"New\" and 'old' \xC3\xA9</p>");

    WriteReleaseNotesFile(resources, "soft", "SKU 1", "second");
    EXPECT_EQ(readWholeFile(path), style + "\n\nsecond");
}

TEST(ReleaseNotesFile, UnsafeNamesAndMissingParentsWriteNothing)
{
    LogCapture log{{"description"}};
    TempFolder folder;
    const std::string resources = folder.path().string() + "/";
    const std::pair<std::string, std::string> unsafe[] = {
        {"soft", "../../escape"}, {"../x", "id"}, {"soft", ".."}, {".", "id"}, {"soft", "a\\b"}};
    for (const auto& [type, id] : unsafe)
    {
        EXPECT_EQ(WriteReleaseNotesFile(resources, type, id, "notes"), "") << type << " " << id;
        EXPECT_TRUE(log.contains("Release notes not written, unsafe file name: " + type + "_" + id));
    }
    EXPECT_FALSE(boost::filesystem::exists(resources + "temp"));
    EXPECT_EQ(WriteReleaseNotesFile(resources + "missing/", "soft", "id", "notes"), "");
    EXPECT_FALSE(boost::filesystem::exists(resources + "missing"));
}

TEST(ReleaseNotesFile, Utf8Validation)
{
    EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9 \xE2\x80\x9C \xF0\x9F\x98\x80"));
    for (const std::string bad : {"\xC3", "\xC3\x28", "\xE2\x80", "\xED\xA0\x80", "\xC0\xAF", "\xF5\x80\x80\x80",
                                  "\xF0\x82\x82\xAC", "\x80"})
        EXPECT_FALSE(IsValidUtf8(bad)) << bad.size();
}

} // namespace
} // namespace Corvane::UpdateManager
