// Requests through a real proxy (tinyproxy on loopback, see ProxyServer): plain ones with their absolute
// URL, secure ones through a CONNECT tunnel, credentials, no_proxy, redirects, refusals and a proxy that is
// down. The proxy's log and the "Via" header it adds show which requests it carried.
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/net/NetTestEnvironment.h"
#include "tests/support/ProxyServer.h"
#include "updatemanager/src/net/HttpTransfer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

using Corvane::Testing::Behaviour;
using Corvane::Testing::LogCapture;
using Corvane::Testing::ProxyServer;
using Corvane::Testing::ProxyServerOptions;
using Corvane::Testing::ScopedEnv;
using Corvane::Testing::TestHttpServer;

class ProxyTransferTest : public ::testing::Test
{
protected:
    ProxyTransferTest()
    {
        plain.addFile("/file.dmg", body);
        secure.addFile("/file.dmg", body);
    }

    void SetUp() override { Corvane::Testing::ensureTlsClientSetUp(); }

    // Requests `url` from offset `start` and reads the body; the body as it arrived.
    std::string get(const std::string& url, std::int64_t start = 0, const HttpTransfer::Headers& headers = {})
    {
        transfer.SetStart(start);
        transfer.OpenRequest(url, headers);
        std::ostringstream out;
        if (transfer.IsOk())
            transfer.ReadBody(out);
        return out.str();
    }

    // The request line the proxy logs for a plain GET of `url` and for a tunnel to `server`.
    static std::string plainLine(const std::string& url) { return "GET " + url + " HTTP/1.1"; }
    static std::string tunnelLine(const TestHttpServer& server)
    {
        return "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1";
    }

    // Whether the last request that `server` received came through the test proxy.
    static bool viaProxy(const TestHttpServer& server)
    {
        return server.requests().back().header("Via").find(ProxyServer::ViaName) != std::string::npos;
    }

    // Whether some log line holds `text`, and no line holds `secret`.
    ::testing::AssertionResult logged(const std::string& text, const std::string& secret = "") const
    {
        if (!secret.empty())
            for (const std::string& line : log.all())
                if (line.find(secret) != std::string::npos)
                    return ::testing::AssertionFailure() << "a line shows the password: " << line;
        if (!log.contains(text))
            return ::testing::AssertionFailure() << "no line holds: " << text;
        return ::testing::AssertionSuccess();
    }

    // Sends plain and secure requests through the proxy at `proxyUrl` from now on (the variables of the
    // machine are restored at the end of the test).
    void useProxy(const std::string& proxyUrl)
    {
        proxyVariables.clear();
        proxyVariables.push_back(std::make_unique<ScopedEnv>("http_proxy", proxyUrl));
        proxyVariables.push_back(std::make_unique<ScopedEnv>("https_proxy", proxyUrl));
    }

    // Makes `path` of `server` redirect with `code` to `location`.
    static void redirect(TestHttpServer& server, const std::string& path, int code, const std::string& location)
    {
        Behaviour moved;
        moved.status = code;
        moved.headers["Location"] = location;
        server.setBehaviour(path, moved);
    }

    LogCapture log{{"web", "ssl"}};
    const std::string body = Corvane::Testing::patternBytes(200000, 3);
    // Both serve `body` as /file.dmg.
    TestHttpServer plain;
    TestHttpServer secure{Corvane::Testing::secureServerOptions()};
    std::vector<std::unique_ptr<ScopedEnv>> proxyVariables;
    HttpTransfer transfer;
};

TEST_F(ProxyTransferTest, PlainRequestGoesToTheProxyWithItsAbsoluteUrl)
{
    ProxyServer proxy;
    const ScopedEnv httpProxy("http_proxy", proxy.url());

    EXPECT_EQ(get(plain.url("/file.dmg")), body);
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete);
    EXPECT_EQ(transfer.GetExtension(), ".dmg");
    EXPECT_TRUE(proxy.received(plainLine(plain.url("/file.dmg")))) << proxy.log();
    EXPECT_TRUE(viaProxy(plain));
    EXPECT_EQ(plain.requests().back().uri, "/file.dmg");
    EXPECT_TRUE(logged("Through proxy " + proxy.url() + " (http_proxy)"));
    // Only plain requests: a secure one goes direct.
    EXPECT_EQ(get(secure.url("/file.dmg")), body);
    EXPECT_EQ(proxy.requestLines().size(), 1u);
}

TEST_F(ProxyTransferTest, SecureRequestTunnelsThroughConnectWithTlsToTheServer)
{
    ProxyServer proxy;
    const ScopedEnv httpsProxy("https_proxy", proxy.url());

    EXPECT_EQ(get(secure.url("/file.dmg")), body);
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete);
    EXPECT_TRUE(proxy.received(tunnelLine(secure))) << proxy.log();
    EXPECT_EQ(proxy.requestLines().size(), 1u) << "the GET itself went inside the tunnel";
    // The proxy cannot touch a request inside the TLS tunnel.
    EXPECT_FALSE(secure.requests().back().hasHeader("Via"));
    EXPECT_TRUE(logged("Through proxy " + proxy.url() + " (https_proxy)"));
}

TEST_F(ProxyTransferTest, TunnelStillChecksTheServerCertificateAgainstTheServerName)
{
    ProxyServer proxy;
    auto options = Corvane::Testing::secureServerOptions();
    options.certificateFile = Corvane::Testing::testCertificates().otherHostCertificate();
    options.keyFile = Corvane::Testing::testCertificates().otherHostKey();
    TestHttpServer server(options);
    server.addFile("/file.zip", body);
    const ScopedEnv httpsProxy("https_proxy", proxy.url());

    transfer.OpenRequest(server.url("/file.zip"), {});
    EXPECT_FALSE(transfer.IsOk());
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::ConnectionFailed);
    EXPECT_TRUE(proxy.received(tunnelLine(server))) << proxy.log();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(logged("Error connecting to " + server.url("/file.zip") + " through proxy " + proxy.url() +
                       " (https_proxy): "));
}

TEST_F(ProxyTransferTest, RangesAndHeadersPassThroughTheProxy)
{
    ProxyServer proxy;
    useProxy(proxy.url());

    for (const TestHttpServer* server : {&plain, &secure})
    {
        EXPECT_EQ(get(server->url("/file.dmg"), 150000, {{"Res-Affinity", "beta"}}), body.substr(150000));
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete);
        EXPECT_EQ(transfer.GetExpectedSize(), 200000);
        const Corvane::Testing::RecordedRequest request = server->requests().back();
        EXPECT_EQ(request.header("Range"), "bytes=150000-");
        EXPECT_EQ(request.header("Res-Affinity"), "beta");
    }
    EXPECT_TRUE(proxy.received(plainLine(plain.url("/file.dmg")))) << proxy.log();
    EXPECT_TRUE(viaProxy(plain));
    EXPECT_TRUE(proxy.received(tunnelLine(secure))) << proxy.log();
}

TEST_F(ProxyTransferTest, CredentialsOfTheProxyUrlAreSentAndTheirPasswordNeverLogged)
{
    ProxyServerOptions options;
    options.user = "alice";
    options.password = "Pr0xyS3cret";
    ProxyServer proxy(options);
    useProxy(proxy.url(true));

    EXPECT_EQ(get(plain.url("/file.dmg")), body);
    EXPECT_TRUE(viaProxy(plain));
    // The proxy takes its own credentials off the request it forwards.
    EXPECT_FALSE(plain.requests().back().hasHeader("Proxy-Authorization"));
    EXPECT_EQ(get(secure.url("/file.dmg")), body);
    EXPECT_TRUE(proxy.received(tunnelLine(secure))) << proxy.log();
    EXPECT_TRUE(logged("Through proxy http://alice:***@127.0.0.1:" + std::to_string(proxy.port()) + " (https_proxy)",
                       "Pr0xyS3cret"));
}

TEST_F(ProxyTransferTest, ProxyThatRefusesEndsTheRequestAsAnUnreachableServer)
{
    ProxyServerOptions wantsCredentials;
    wantsCredentials.user = "alice";
    wantsCredentials.password = "Pr0xyS3cret";
    ProxyServer guarded(wantsCredentials);
    ProxyServer closed(ProxyServerOptions::refusingAll());
    const std::string guardedAt = "127.0.0.1:" + std::to_string(guarded.port());

    struct Case
    {
        const char* name;
        std::string proxyUrl;
        std::string loggedProxy;
        const char* plainAnswer; // what the proxy answers to the plain request (the secure one fails at CONNECT)
    };
    const Case cases[] = {
        // 407, not the 401 of wrong credentials: a proxy URL without credentials sends none.
        {"no credentials", guarded.url(), "http://" + guardedAt, "407 Proxy Authentication Required"},
        // tinyproxy answers wrong credentials with 401 (and WWW-Authenticate) instead of 407.
        {"wrong password", "http://alice:WrongS3cret@" + guardedAt, "http://alice:***@" + guardedAt,
         "401 Unauthorized"},
        {"refusing everything", closed.url(), closed.url(), "403 Filtered"},
    };
    for (const Case& c : cases)
    {
        log.clear();
        useProxy(c.proxyUrl);

        EXPECT_EQ(get(plain.url("/file.dmg")), "") << c.name;
        EXPECT_FALSE(transfer.IsOk()) << c.name;
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::ConnectionFailed) << c.name;
        EXPECT_TRUE(logged("Error connecting to " + plain.url("/file.dmg") + " through proxy " + c.loggedProxy +
                               " (http_proxy): the proxy answered " + c.plainAnswer,
                           "WrongS3cret"))
            << c.name;

        EXPECT_EQ(get(secure.url("/file.dmg")), "") << c.name;
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::ConnectionFailed) << c.name;
        EXPECT_TRUE(logged("Error connecting to " + secure.url("/file.dmg") + " through proxy " + c.loggedProxy +
                               " (https_proxy): ",
                           "WrongS3cret"))
            << c.name;
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(secure.requests().empty());
    EXPECT_TRUE(guarded.received(tunnelLine(secure))) << guarded.log();
    EXPECT_TRUE(closed.received(tunnelLine(secure))) << closed.log();
}

TEST_F(ProxyTransferTest, ProxyThatIsDownEndsTheRequestAsAnUnreachableServer)
{
    const std::string downProxy = ProxyServer::unreachableUrl();
    const ScopedEnv httpProxy("HTTP_PROXY", downProxy);
    const ScopedEnv httpsProxy("HTTPS_PROXY", downProxy);

    for (const TestHttpServer* server : {&plain, &secure})
    {
        EXPECT_EQ(get(server->url("/file.dmg")), "");
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::ConnectionFailed);
        EXPECT_TRUE(server->requests().empty());
    }
    EXPECT_TRUE(logged("Error connecting to " + plain.url("/file.dmg") + " through proxy " + downProxy +
                       " (HTTP_PROXY): Connection refused"));
    EXPECT_TRUE(logged("Error connecting to " + secure.url("/file.dmg") + " through proxy " + downProxy +
                       " (HTTPS_PROXY): Connection refused"));
}

TEST_F(ProxyTransferTest, UnusableProxySettingFailsTheRequestWithItsVariable)
{
    const ScopedEnv httpProxy("http_proxy", "socks5://bob:topsecret@127.0.0.1:1080");
    EXPECT_EQ(get(plain.url("/file.dmg")), "");
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::ConnectionFailed);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(logged("Error connecting to " + plain.url("/file.dmg") +
                           ": Invalid argument: http_proxy names no usable proxy (socks5://bob:***@127.0.0.1:1080)",
                       "topsecret"));
}

TEST_F(ProxyTransferTest, NoProxyHostsAreReachedDirectlyAndTheSessionFollowsTheChoice)
{
    ProxyServer proxy;
    useProxy(proxy.url());

    for (const char* noProxy : {"127.0.0.1", "*", "example.com, 127.0.0.0/8"})
    {
        const ScopedEnv bypass("no_proxy", std::string(noProxy));
        EXPECT_EQ(get(plain.url("/file.dmg")), body) << noProxy;
        EXPECT_FALSE(viaProxy(plain)) << noProxy;
        EXPECT_EQ(get(secure.url("/file.dmg")), body) << noProxy;
    }
    EXPECT_TRUE(proxy.requestLines().empty()) << proxy.log();

    // The same host with and without the proxy, in turn: each request takes the session it needs.
    for (const bool bypassed : {false, true, false})
    {
        const ScopedEnv bypass("no_proxy", bypassed ? std::optional<std::string>("127.0.0.1") : std::nullopt);
        EXPECT_EQ(get(plain.url("/file.dmg")), body);
        EXPECT_EQ(viaProxy(plain), !bypassed);
    }
    EXPECT_EQ(proxy.requestLines().size(), 2u) << proxy.log();
}

TEST_F(ProxyTransferTest, RedirectsAreFollowedThroughTheProxyOrAroundIt)
{
    ProxyServer proxy;
    TestHttpServer first;
    redirect(first, "/to-mirror", 302, plain.url("/file.dmg"));
    redirect(first, "/to-secure", 301, secure.url("/file.dmg"));
    redirect(first, "/to-localhost", 302, "http://localhost:" + std::to_string(plain.port()) + "/file.dmg");
    useProxy(proxy.url());

    EXPECT_EQ(get(first.url("/to-mirror"), 1000), body.substr(1000));
    EXPECT_TRUE(proxy.received(plainLine(first.url("/to-mirror")))) << proxy.log();
    EXPECT_TRUE(proxy.received(plainLine(plain.url("/file.dmg")))) << proxy.log();
    EXPECT_EQ(plain.requests().back().header("Range"), "bytes=1000-");
    EXPECT_TRUE(viaProxy(plain));

    EXPECT_EQ(get(first.url("/to-secure")), body);
    EXPECT_TRUE(proxy.received(tunnelLine(secure))) << proxy.log();

    // A mirror that no_proxy names is reached directly after a first hop through the proxy.
    const ScopedEnv bypass("no_proxy", "localhost");
    EXPECT_EQ(get(first.url("/to-localhost")), body);
    EXPECT_TRUE(proxy.received(plainLine(first.url("/to-localhost")))) << proxy.log();
    EXPECT_FALSE(proxy.received(plainLine("http://localhost:" + std::to_string(plain.port()) + "/file.dmg")));
    EXPECT_FALSE(viaProxy(plain));
}

} // namespace
} // namespace Corvane::UpdateManager
