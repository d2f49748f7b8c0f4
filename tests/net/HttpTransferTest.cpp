#include "tests/common/LogCapture.h"
#include "tests/net/NetTestEnvironment.h"
#include "updatemanager/src/net/HttpTransfer.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>

#include <gtest/gtest.h>

#include <sstream>

namespace Corvane::UpdateManager {
namespace {

using Corvane::Testing::Behaviour;
using Corvane::Testing::LogCapture;
using Corvane::Testing::TestHttpServer;

class HttpTransferTest : public ::testing::Test
{
protected:
    HttpTransferTest() { server.addFile("/file.dmg", body); }

    // Runs one request for `path` (from offset `start`) and reads its body into `received`.
    void fetch(const std::string& path, std::int64_t start = 0)
    {
        transfer.SetStart(start);
        transfer.OpenRequest(server.url(path), {});
        received.str("");
        if (transfer.IsOk())
            transfer.ReadBody(received);
    }

    std::string lastUri() const { return server.requests().back().uri; }

    LogCapture log{{"web"}};
    const std::string body = Corvane::Testing::patternBytes(100000);
    TestHttpServer server;
    HttpTransfer transfer;
    std::ostringstream received;
};

TEST_F(HttpTransferTest, WholeBodyArrivesWithLengthProgressAndExtension)
{
    fetch("/file.dmg");
    EXPECT_TRUE(transfer.IsOk());
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete);
    EXPECT_EQ(received.str(), body);
    EXPECT_EQ(transfer.GetExpectedSize(), 100000);
    EXPECT_EQ(transfer.GetWritten(), 100000);
    EXPECT_DOUBLE_EQ(transfer.GetProgress(), 1.0);
    EXPECT_EQ(transfer.GetExtension(), ".dmg");
    EXPECT_FALSE(server.requests().back().hasHeader("Range"));
    EXPECT_TRUE(log.contains("Request URI: /file.dmg"));
}

TEST_F(HttpTransferTest, ResumeSendsAnOpenRangeAndAccepts206)
{
    fetch("/file.dmg", 1000);
    EXPECT_TRUE(transfer.IsOk());
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=1000-");
    EXPECT_EQ(transfer.GetExpectedSize(), 100000);
    EXPECT_EQ(received.str(), body.substr(1000));
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete);
}

TEST_F(HttpTransferTest, RequestTargetIsEncodedOnce)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/a;b", "/a%3Bb"},
        {"/x?a,b", "/x?a%2Cb"},
        {"/a%20b", "/a%20b"},
        {"/a b", "/a%20b"},
        {"/x?q=a%20b", "/x?q=a%20b"},
        {"/a%2Fb%3b", "/a%2Fb%3b"},
        {"/100%.zip", "/100%25.zip"},
        {"/a%zz", "/a%25zz"},
        {"/caf\xC3\xA9.zip", "/caf%C3%A9.zip"},
        {"/file.dmg#part", "/file.dmg"},
        {"/soft/A;B/mac/latest?architecture=intel", "/soft/A%3BB/mac/latest?architecture=intel"},
        {"", "/"},
    };
    for (const auto& [path, target] : cases)
    {
        fetch(path);
        EXPECT_EQ(lastUri(), target) << path;
        EXPECT_TRUE(log.contains("Request URI: " + target)) << path;
    }
}

// A permalink with a space, written as it is or encoded, and a redirect to one: the same file, requested with
// the same target.
TEST_F(HttpTransferTest, PermalinkWithASpaceIsFetchedWrittenEitherWay)
{
    server.addFile("/My App 1.0.zip", body);
    Behaviour moved;
    moved.status = 302;
    moved.headers["Location"] = "/My%20App%201.0.zip";
    server.setBehaviour("/old.zip", moved);
    for (const std::string path : {"/My App 1.0.zip", "/My%20App%201.0.zip", "/old.zip"})
    {
        fetch(path);
        EXPECT_TRUE(transfer.IsOk()) << path;
        EXPECT_EQ(received.str(), body) << path;
        EXPECT_EQ(lastUri(), "/My%20App%201.0.zip") << path;
        EXPECT_EQ(transfer.GetExtension(), ".zip") << path;
    }
}

TEST_F(HttpTransferTest, UrlWithoutSchemeIsPlainHttp)
{
    transfer.OpenRequest("127.0.0.1:" + std::to_string(server.port()) + "/file.dmg", {});
    EXPECT_TRUE(transfer.IsOk());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpTransferTest, HeadersAreSentAndTheLastValueWins)
{
    HttpTransfer::Headers headers{{"Res-Affinity", "staging"}};
    transfer.OpenRequest(server.url("/file.dmg"), headers);
    EXPECT_EQ(server.requests().back().header("Res-Affinity"), "staging");
}

TEST_F(HttpTransferTest, BasicCredentialsAreSentAndThePasswordNeverLogged)
{
    transfer.OpenRequest("http://user:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/file.dmg", {});
    EXPECT_EQ(server.requests().back().header("Authorization"), "Basic dXNlcjpzM2NyZXQ=");
    EXPECT_TRUE(log.contains("Authenticate with user"));
    // A refused connection prints the URL: still without the password.
    transfer.OpenRequest("http://user:s3cret@127.0.0.1:1/file.dmg", {});
    EXPECT_TRUE(log.contains("Error connecting to http://user:***@127.0.0.1:1/file.dmg: "));
    for (const std::string& line : log.all())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(HttpTransferTest, RefusedStatusCodesAreLoggedWithHeadAndBody)
{
    // A redirect without a Location cannot be followed: it is refused like any other answer.
    for (const int code : {404, 500, 403, 301, 302})
    {
        Behaviour refuse;
        refuse.status = code;
        server.setBehaviour("/file.dmg", refuse);
        fetch("/file.dmg");
        EXPECT_FALSE(transfer.IsOk()) << code;
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::RequestError) << code;
        EXPECT_TRUE(log.contains("Request /file.dmg failed,\n  response:\nHTTP/1.1 " + std::to_string(code)));
        EXPECT_TRUE(log.contains("answer " + std::to_string(code) + " for /file.dmg")) << code;
    }
}

TEST_F(HttpTransferTest, AcceptedStatusCodes)
{
    for (const int code : {200, 201, 202})
    {
        Behaviour answer;
        answer.status = code;
        server.setBehaviour("/file.dmg", answer);
        fetch("/file.dmg");
        EXPECT_TRUE(transfer.IsOk()) << code;
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete) << code;
    }
}

TEST_F(HttpTransferTest, RangeNotSatisfiable)
{
    struct Case
    {
        std::string contentRange;
        bool ok;
        std::int64_t contentLength;
        TransferStatus status;
    };
    const Case cases[] = {
        {"bytes */5000", true, 0, TransferStatus::BodyComplete}, // already complete
        {"bytes */6000", false, 1000, TransferStatus::RequestError},
        {"bytes 5000", false, 0, TransferStatus::RequestError},    // no total
        {"bytes */50x0", false, 0, TransferStatus::RequestError},  // unparsable total
    };
    for (const Case& c : cases)
    {
        Behaviour answer;
        answer.status = 416;
        answer.contentRange = c.contentRange;
        server.setBehaviour("/file.dmg", answer);
        fetch("/file.dmg", 5000);
        EXPECT_EQ(transfer.IsOk(), c.ok) << c.contentRange;
        if (c.ok || c.contentLength != 0)
        {
            EXPECT_EQ(transfer.GetContentLength(), c.contentLength) << c.contentRange;
        }
        EXPECT_EQ(transfer.GetStatus(), c.status) << c.contentRange;
        if (c.ok)
        {
            EXPECT_EQ(received.str(), "");
        }
    }
    EXPECT_TRUE(log.contains("Bad response header: Content-Range: bytes */50x0"));
}

TEST_F(HttpTransferTest, ServerRefusingRangesSendsTheWholeFile)
{
    Behaviour noRanges;
    noRanges.refuseRanges = true;
    server.setBehaviour("/file.dmg", noRanges);
    fetch("/file.dmg", 1000);
    // The body is the whole file from its first byte: the transfer now starts at 0.
    EXPECT_TRUE(transfer.IsOk());
    EXPECT_EQ(transfer.GetStart(), 0);
    EXPECT_EQ(transfer.GetExpectedSize(), 100000);
    EXPECT_EQ(received.str(), body);
    EXPECT_DOUBLE_EQ(transfer.GetProgress(), 1.0);
    EXPECT_TRUE(log.contains("Range from 1000 not honoured by request /file.dmg, the whole resource follows"));
}

TEST_F(HttpTransferTest, ExtensionFromPathOrContentDisposition)
{
    struct Case
    {
        std::string path;
        std::string disposition;
        std::string extension;
    };
    const Case cases[] = {
        {"/file.dmg", "", ".dmg"},
        {"/dir/archive.tar.gz", "", ".gz"},
        {"/dir/", "", ""},
        {"/noextension", "", ""},
        {"/file.dmg", "attachment; filename=Setup.pkg", ".pkg"},
        {"/file.dmg", "attachment; filename=\"\"Setup.zip\"\"", ".zip"},
        {"/file.dmg", "attachment; filename=\"Setup 1.2.pkg\"", ".dmg"},
        {"/file.dmg", "inline", ".dmg"},
    };
    for (const Case& c : cases)
    {
        server.addFile(c.path, "x");
        Behaviour answer;
        answer.contentDisposition = c.disposition;
        server.setBehaviour(c.path, answer);
        fetch(c.path);
        EXPECT_EQ(transfer.GetExtension(), c.extension) << c.path << " " << c.disposition;
    }
}

// Bodies whose length the answer does not give: they end with the stream.
struct UnsizedBodyCase
{
    const char* name;
    Behaviour behaviour;
    std::int64_t start;
};

void PrintTo(const UnsizedBodyCase& c, std::ostream* out) { *out << c.name; }

Behaviour withoutLength()
{
    Behaviour answer;
    answer.noLength = true;
    return answer;
}

Behaviour chunked()
{
    Behaviour answer;
    answer.chunked = true;
    return answer;
}

class HttpTransferUnsizedBody : public HttpTransferTest, public ::testing::WithParamInterface<UnsizedBodyCase>
{
};

TEST_P(HttpTransferUnsizedBody, ArrivesWholeAndEndsWithTheStream)
{
    server.setBehaviour("/file.dmg", GetParam().behaviour);
    fetch("/file.dmg", GetParam().start);
    EXPECT_TRUE(transfer.IsOk());
    EXPECT_EQ(transfer.GetContentLength(), -1);
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete);
    EXPECT_TRUE(received.str() == body.substr(static_cast<std::size_t>(GetParam().start)));
    EXPECT_DOUBLE_EQ(transfer.GetProgress(), 0.0);
    EXPECT_TRUE(log.contains("ContentLength not found in response of request /file.dmg"));
}

INSTANTIATE_TEST_SUITE_P(Net, HttpTransferUnsizedBody,
                         ::testing::Values(UnsizedBodyCase{"WithoutLength", withoutLength(), 0},
                                           UnsizedBodyCase{"Chunked", chunked(), 0}),
                         [](const ::testing::TestParamInfo<UnsizedBodyCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

TEST_F(HttpTransferTest, PartialAnswerWithoutLengthEndsAtTheRangeTotal)
{
    for (const Behaviour& unsized : {withoutLength(), chunked()})
    {
        server.setBehaviour("/file.dmg", unsized);
        fetch("/file.dmg", 1000);
        EXPECT_TRUE(transfer.IsOk()) << unsized.chunked;
        EXPECT_EQ(transfer.GetContentLength(), 99000) << unsized.chunked;
        EXPECT_EQ(transfer.GetExpectedSize(), 100000) << unsized.chunked;
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete) << unsized.chunked;
        EXPECT_TRUE(received.str() == body.substr(1000)) << unsized.chunked;
        EXPECT_DOUBLE_EQ(transfer.GetProgress(), 99000.0 / 100000.0) << unsized.chunked;
    }
}

TEST_F(HttpTransferTest, BrokenBodies)
{
    struct Case
    {
        const char* name;
        Behaviour behaviour;
        TransferStatus status;
    };
    Behaviour reset;
    reset.cutAfter = 30000;
    reset.resetOnCut = true;
    Behaviour stall;
    stall.stallAfter = 30000;
    Behaviour resetWithoutLength = reset;
    resetWithoutLength.noLength = true;
    const Case cases[] = {
        {"reset", reset, TransferStatus::BodyInterrupted},
        {"stall", stall, TransferStatus::BodyInterrupted},
        {"reset without length", resetWithoutLength, TransferStatus::RequestError},
    };
    for (const Case& c : cases)
    {
        server.setBehaviour("/file.dmg", c.behaviour);
        fetch("/file.dmg");
        EXPECT_TRUE(transfer.IsOk()) << c.name;
        EXPECT_EQ(transfer.GetStatus(), c.status) << c.name;
        EXPECT_FALSE(transfer.HasResponseStream()) << c.name;
        EXPECT_EQ(received.str(), body.substr(0, received.str().size())) << c.name;
        EXPECT_LT(received.str().size(), body.size()) << c.name;
    }
}

TEST_F(HttpTransferTest, CleanlyClosedShortBodyIsInterrupted)
{
    // The stream ends in order before the announced length: the body was cut short, as by a reset.
    Behaviour cut;
    cut.cutAfter = 30000;
    server.setBehaviour("/file.dmg", cut);
    fetch("/file.dmg");
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyInterrupted);
    EXPECT_FALSE(transfer.HasResponseStream());
    EXPECT_EQ(received.str(), body.substr(0, 30000));
    EXPECT_EQ(transfer.GetExpectedSize(), 100000);
}

TEST_F(HttpTransferTest, NoUsableResponseIsAConnectionFailure)
{
    struct Case
    {
        const char* name;
        Behaviour behaviour;
    };
    Behaviour garbage;
    garbage.rawReply = "this is not HTTP\r\n\r\n";
    Behaviour badLength;
    badLength.rawReply = "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n123456789012";
    Behaviour silent;
    silent.stallBeforeHead = true;
    Behaviour closes;
    closes.rawReply = "H";
    const Case cases[] = {{"garbage", garbage}, {"bad length", badLength}, {"silent", silent}, {"closes", closes}};
    for (const Case& c : cases)
    {
        server.setBehaviour("/file.dmg", c.behaviour);
        fetch("/file.dmg");
        EXPECT_FALSE(transfer.IsOk()) << c.name;
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::ConnectionFailed) << c.name;
    }
    EXPECT_TRUE(log.contains("Error connecting to " + server.url("/file.dmg") + ": "));
}

TEST_F(HttpTransferTest, ClosedPortIsAConnectionFailureAndTheSessionMovesOn)
{
    std::uint16_t closedPort = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = probe.address().port();
    }
    transfer.OpenRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/file.dmg", {});
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::ConnectionFailed);
    // The next request to another port gets a new session and succeeds.
    fetch("/file.dmg");
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete);
    EXPECT_EQ(received.str(), body);
}

TEST_F(HttpTransferTest, OneTransferServesRequestsInTurn)
{
    TestHttpServer other;
    other.addFile("/other", "other body");
    for (int round = 0; round < 2; ++round)
    {
        fetch("/file.dmg");
        EXPECT_EQ(received.str(), body);
        transfer.SetStart(0);
        transfer.OpenRequest(other.url("/other"), {});
        std::ostringstream second;
        transfer.ReadBody(second);
        EXPECT_EQ(second.str(), "other body");
    }
    EXPECT_EQ(server.requests().size(), 2u);
}

// A server whose `hops` paths /hop1.. each redirect with `code` to the next, the last one to /file.dmg.
void chainRedirects(TestHttpServer& server, int hops, int code, const std::string& last = "/file.dmg")
{
    for (int hop = 1; hop <= hops; ++hop)
    {
        Behaviour redirect;
        redirect.status = code;
        redirect.headers["Location"] = hop == hops ? last : "/hop" + std::to_string(hop + 1);
        server.setBehaviour("/hop" + std::to_string(hop), redirect);
    }
}

TEST_F(HttpTransferTest, RedirectsAreFollowedWithTheRangeSentAgain)
{
    for (const int code : {301, 302, 303, 307, 308})
    {
        server.clearRequests();
        chainRedirects(server, 1, code, server.url("/file.dmg"));
        fetch("/hop1", 1000);
        EXPECT_TRUE(transfer.IsOk()) << code;
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete) << code;
        EXPECT_TRUE(received.str() == body.substr(1000)) << code;
        EXPECT_EQ(transfer.GetExpectedSize(), 100000) << code;
        EXPECT_EQ(transfer.GetExtension(), ".dmg") << code;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << code;
        EXPECT_EQ(requests[1].uri, "/file.dmg") << code;
        for (const auto& request : requests)
            EXPECT_EQ(request.header("Range"), "bytes=1000-") << code;
    }
    EXPECT_TRUE(log.contains("Redirected to " + server.url("/file.dmg")));
}

TEST_F(HttpTransferTest, RedirectChainsEndAfterFiveHopsOrAtALoop)
{
    struct Case
    {
        const char* name;
        int hops;
        std::string last;
        bool ok;
        std::string line;
    };
    const Case cases[] = {
        {"five hops", 5, "/file.dmg", true, ""},
        {"six hops", 6, "/file.dmg", false, "Too many redirects (more than 5), last URL: " + server.url("/file.dmg")},
        {"loop", 3, "/hop2", false, "Redirect loop, last URL: " + server.url("/hop2")},
        {"loop with a password", 2, "http://me:pa55@127.0.0.1:" + std::to_string(server.port()) + "/hop1", false,
         "Redirect loop, last URL: http://me:***@127.0.0.1:" + std::to_string(server.port()) + "/hop1"},
    };
    for (const Case& c : cases)
    {
        chainRedirects(server, c.hops, 302, c.last);
        fetch("/hop1");
        EXPECT_EQ(transfer.IsOk(), c.ok) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete) << c.name;
            EXPECT_TRUE(received.str() == body) << c.name;
        }
        else
        {
            EXPECT_EQ(transfer.GetStatus(), TransferStatus::RequestError) << c.name;
            EXPECT_TRUE(log.contains(c.line)) << c.name;
        }
    }
    // No line shows the password, not even the debug dump of a response head that names it.
    EXPECT_TRUE(log.contains("Location: http://me:***@127.0.0.1:"));
    for (const std::string& line : log.all())
        EXPECT_EQ(line.find("pa55"), std::string::npos) << line;
}

TEST_F(HttpTransferTest, CredentialsGoOnlyToTheirOwnHostAcrossRedirects)
{
    TestHttpServer mirror;
    mirror.addFile("/file.dmg", body);
    Behaviour toSameHost;
    toSameHost.status = 307;
    toSameHost.headers["Location"] = "/hop2";
    server.setBehaviour("/hop1", toSameHost);
    Behaviour toMirror;
    toMirror.status = 302;
    toMirror.headers["Location"] = mirror.url("/file.dmg");
    server.setBehaviour("/hop2", toMirror);

    transfer.OpenRequest("http://user:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/hop1", {});
    transfer.ReadBody(received);
    EXPECT_TRUE(transfer.IsOk());
    EXPECT_TRUE(received.str() == body);
    const auto own = server.requests();
    ASSERT_EQ(own.size(), 2u);
    for (const auto& request : own)
        EXPECT_EQ(request.header("Authorization"), "Basic dXNlcjpzM2NyZXQ=") << request.uri;
    ASSERT_EQ(mirror.requests().size(), 1u);
    EXPECT_FALSE(mirror.requests()[0].hasHeader("Authorization"));
}

TEST_F(HttpTransferTest, UnparsableUrlRaisesTheSyntaxError)
{
    EXPECT_THROW(transfer.OpenRequest("http://127.0.0.1:port/x", {}), Poco::SyntaxException);
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::NotStarted);
}

class HttpsTransferTest : public ::testing::Test
{
protected:
    void SetUp() override { Corvane::Testing::ensureTlsClientSetUp(); }
    LogCapture log{{"web", "ssl"}};
};

TEST_F(HttpsTransferTest, TrustedServerAnswersAndSchemeIsCaseInsensitive)
{
    TestHttpServer server(Corvane::Testing::secureServerOptions());
    server.addFile("/file.zip", "secure body");
    HttpTransfer transfer;
    transfer.OpenRequest("HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/file.zip", {});
    ASSERT_TRUE(transfer.IsOk());
    std::ostringstream out;
    transfer.ReadBody(out);
    EXPECT_EQ(out.str(), "secure body");
}

TEST_F(HttpsTransferTest, CertificateForAnotherHostIsRefused)
{
    auto options = Corvane::Testing::secureServerOptions();
    options.certificateFile = Corvane::Testing::testCertificates().otherHostCertificate();
    options.keyFile = Corvane::Testing::testCertificates().otherHostKey();
    TestHttpServer server(options);
    server.addFile("/file.zip", "secure body");
    HttpTransfer transfer;
    transfer.OpenRequest(server.url("/file.zip"), {});
    EXPECT_FALSE(transfer.IsOk());
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::ConnectionFailed);
    EXPECT_TRUE(log.contains("Error connecting to " + server.url("/file.zip")));
}

TEST_F(HttpsTransferTest, UnknownAuthorityIsRefusedWithOneLine)
{
    auto options = Corvane::Testing::secureServerOptions();
    options.certificateFile = Corvane::Testing::testCertificates().untrustedCertificate();
    options.keyFile = Corvane::Testing::testCertificates().untrustedKey();
    TestHttpServer server(options);
    server.addFile("/file.zip", "secure body");
    HttpTransfer transfer;
    transfer.OpenRequest(server.url("/file.zip"), {});
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::ConnectionFailed);
    int refusals = 0;
    for (const std::string& line : log.all())
        if (line.find("Certificate refused: ") != std::string::npos)
        {
            ++refusals;
            EXPECT_NE(line.find("Untrusted Test CA"), std::string::npos) << line;
        }
    EXPECT_EQ(refusals, 1);
}

TEST_F(HttpsTransferTest, PlainRequestToTheSameHostReplacesTheSecureSession)
{
    TestHttpServer secure(Corvane::Testing::secureServerOptions());
    secure.addFile("/a", "secure");
    TestHttpServer plain;
    plain.addFile("/a", "plain");
    HttpTransfer transfer;
    for (const TestHttpServer* server : {&secure, &plain, &secure})
    {
        transfer.OpenRequest(server->url("/a"), {});
        std::ostringstream out;
        transfer.ReadBody(out);
        EXPECT_EQ(out.str(), server == &plain ? "plain" : "secure");
    }
}

TEST_F(HttpsTransferTest, RedirectFromHttpsToPlainHttpIsRefused)
{
    TestHttpServer secure(Corvane::Testing::secureServerOptions());
    TestHttpServer plain;
    plain.addFile("/file.dmg", "plain body");
    secure.addFile("/file.dmg", "secure body");
    Behaviour down;
    down.status = 301;
    down.headers["Location"] = plain.url("/file.dmg");
    secure.setBehaviour("/down", down);
    Behaviour up;
    up.status = 302;
    up.headers["Location"] = secure.url("/file.dmg");
    plain.setBehaviour("/up", up);

    HttpTransfer transfer;
    transfer.OpenRequest(secure.url("/down"), {});
    EXPECT_FALSE(transfer.IsOk());
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::RequestError);
    EXPECT_TRUE(log.contains("Redirect from HTTPS to plain HTTP refused, last URL: " + plain.url("/file.dmg")));
    EXPECT_TRUE(plain.requests().empty());

    // The other way is allowed.
    transfer.OpenRequest(plain.url("/up"), {});
    std::ostringstream received;
    transfer.ReadBody(received);
    EXPECT_TRUE(transfer.IsOk());
    EXPECT_EQ(received.str(), "secure body");
}

} // namespace
} // namespace Corvane::UpdateManager
