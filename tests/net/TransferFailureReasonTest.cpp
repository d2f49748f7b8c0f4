// The reason an HTTP transfer gives for each way a request fails: one sentence that says what happened and
// where, without the URL's password.
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/net/NetTestEnvironment.h"
#include "updatemanager/src/net/HttpTransfer.h"

#include <Poco/Net/ServerSocket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

using Corvane::Testing::Behaviour;
using Corvane::Testing::LogCapture;
using Corvane::Testing::ScopedEnv;
using Corvane::Testing::TestHttpServer;

std::uint16_t closedPort()
{
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    return probe.address().port();
}

// Runs one request and its body; the transfer's reason afterwards.
std::string reasonOf(HttpTransfer& transfer, const std::string& url)
{
    transfer.OpenRequest(url, {});
    std::ostringstream received;
    if (transfer.IsOk())
        transfer.ReadBody(received);
    return transfer.GetFailureReason();
}

::testing::AssertionResult isOneSentenceWith(const std::string& reason, const std::vector<std::string>& parts)
{
    if (reason.empty() || reason.back() != '.' || reason.find('\n') != std::string::npos)
        return ::testing::AssertionFailure() << "not one sentence: \"" << reason << "\"";
    for (const std::string& part : parts)
        if (reason.find(part) == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << reason << "\" does not name \"" << part << "\"";
    if (reason.find("secret") != std::string::npos)
        return ::testing::AssertionFailure() << "\"" << reason << "\" shows the password";
    return ::testing::AssertionSuccess();
}

struct ReasonCase
{
    std::string name;
    Behaviour behaviour;
    std::vector<std::string> parts; // "{url}" and "{server}" stand for the request's URL and 127.0.0.1:port
    // A body that brings fewer than 1024 bytes in this many seconds is given up; a floor longer than the
    // receive time-out leaves a silence to that.
    std::string floorTime = "1";
};

void PrintTo(const ReasonCase& c, std::ostream* out)
{
    *out << c.name;
}

Behaviour with(void (*set)(Behaviour&))
{
    Behaviour b;
    set(b);
    return b;
}

std::vector<ReasonCase> reasonCases()
{
    return {
        {"NotFound", with([](Behaviour& b) { b.status = 404; }), {"answered 404 Not Found", "{url}"}},
        {"ServerError", with([](Behaviour& b) { b.status = 503; }), {"answered 503 Service Unavailable", "{url}"}},
        {"CutBody", with([](Behaviour& b) { b.cutAfter = 30000; }),
         {"{url}", "cut short", "30000 of 100000 bytes"}},
        {"StalledHead", with([](Behaviour& b) { b.stallBeforeHead = true; }),
         {"{server}", "sent no answer within 2 s", "{url}"}},
        {"StalledBody", with([](Behaviour& b) { b.stallAfter = 30000; }),
         {"{server}", "sent nothing for 2 s", "{url}", "of 100000 bytes"}, "600"},
        {"StalledChunkedBody", with([](Behaviour& b) { b.stallAfter = 30000; b.chunked = true; }),
         {"{server}", "sent nothing for 2 s", "{url}"}, "600"},
        {"StalledBodyBelowTheFloor", with([](Behaviour& b) { b.stallAfter = 30000; }),
         {"{server}", "sent fewer than 1024 bytes in 1 s", "{url}", "of 100000 bytes"}},
        {"DripBelowTheFloor", with([](Behaviour& b) { b.dripMilliseconds = 100; }),
         {"{server}", "sent fewer than 1024 bytes in 1 s", "{url}"}},
        {"DripChunkedBelowTheFloor", with([](Behaviour& b) { b.dripMilliseconds = 100; b.chunked = true; }),
         {"{server}", "sent fewer than 1024 bytes in 1 s", "{url}"}},
        {"CutChunkedBody", with([](Behaviour& b) { b.chunked = true; b.cutAfter = 30000; }),
         {"{url}", "before the last chunk"}},
        {"Garbage", with([](Behaviour& b) { b.rawReply = "this is not HTTP\r\n\r\n"; }),
         {"{server}", "did not give a usable answer", "{url}"}},
    };
}

class TransferFailureReason : public ::testing::TestWithParam<ReasonCase>
{
protected:
    TransferFailureReason() { server.addFile("/file.dmg", Corvane::Testing::patternBytes(100000)); }

    LogCapture log{{"web"}};
    ScopedEnv floorTime{"CORVANE_HTTP_LOW_SPEED_TIME", GetParam().floorTime};
    ScopedEnv floorBytes{"CORVANE_HTTP_LOW_SPEED_LIMIT", "1024"};
    TestHttpServer server;
    HttpTransfer transfer;
};

TEST_P(TransferFailureReason, NamesWhatHappenedAndWhere)
{
    server.setBehaviour("/file.dmg", GetParam().behaviour);
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/file.dmg";
    const std::string reason = reasonOf(transfer, url);
    std::vector<std::string> parts;
    for (std::string part : GetParam().parts)
    {
        if (part == "{url}")
            part = "http://user:***@127.0.0.1:" + std::to_string(server.port()) + "/file.dmg";
        else if (part == "{server}")
            part = "127.0.0.1:" + std::to_string(server.port());
        parts.push_back(part);
    }
    EXPECT_TRUE(isOneSentenceWith(reason, parts));
    EXPECT_NE(transfer.GetStatus(), TransferStatus::BodyComplete);
}

INSTANTIATE_TEST_SUITE_P(Net, TransferFailureReason, ::testing::ValuesIn(reasonCases()),
                         [](const auto& row) { return row.param.name; });

TEST(TransferFailureReasons, RefusedPortNamesTheServerAndSuccessClearsTheReason)
{
    LogCapture log{{"web"}};
    HttpTransfer transfer;
    const std::uint16_t port = closedPort();
    const std::string refused = reasonOf(transfer, "http://127.0.0.1:" + std::to_string(port) + "/x.dmg");
    EXPECT_TRUE(isOneSentenceWith(refused, {"127.0.0.1:" + std::to_string(port), "refused the connection"}));

    TestHttpServer server;
    server.addFile("/x.dmg", "whole");
    EXPECT_EQ(reasonOf(transfer, server.url("/x.dmg")), "");
    EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete);
}

TEST(TransferFailureReasons, DeadlineEndsAStalledOrDrippingRequestInTime)
{
    LogCapture log{{"web"}};
    // Without the deadline each of these would wait ten minutes or more.
    const ScopedEnv longWait("CORVANE_HTTP_TIMEOUT", "600");
    const ScopedEnv noFloor("CORVANE_HTTP_LOW_SPEED_TIME", "600");
    TestHttpServer server;
    server.addFile("/file.json", Corvane::Testing::patternBytes(5000));
    Behaviour stalled;
    stalled.stallBeforeHead = true;
    Behaviour dripping;
    dripping.dripMilliseconds = 20;
    Behaviour drippingChunked = dripping;
    drippingChunked.chunked = true;
    Behaviour drippingHead = dripping;
    drippingHead.dripHead = true;
    for (const Behaviour& behaviour : {stalled, dripping, drippingChunked, drippingHead})
    {
        HttpTransfer transfer;
        transfer.SetDeadline(Poco::Timespan(1, 0));
        server.setBehaviour("/file.json", behaviour);
        const auto started = std::chrono::steady_clock::now();
        const std::string reason = reasonOf(transfer, server.url("/file.json"));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(4)) << reason;
        EXPECT_TRUE(isOneSentenceWith(reason, {"deadline of 1 s", server.url("/file.json")}));
    }
}

// The low-speed floor is judged in windows that follow each other on time, whether bytes arrive or not: a
// server that sends a burst (or only the head) and then nothing is given up when the window after the burst
// ends, long before the receive time-out; one that drips steadily above the floor is not cut.
struct FloorCase
{
    std::string name;
    Behaviour behaviour;
    bool secure;
    std::string floorBytes;  // in every 2 s
    std::size_t size;        // of the file
    std::int64_t sent;       // body bytes before the silence; -1 when the body completes
};

void PrintTo(const FloorCase& c, std::ostream* out)
{
    *out << c.name;
}

class LowSpeedWindow : public ::testing::TestWithParam<FloorCase>
{
};

std::vector<FloorCase> floorCases()
{
    Behaviour burst;
    burst.stallAfter = 64 * 1024;
    Behaviour chunkedBurst = burst;
    chunkedBurst.chunked = true;
    Behaviour headOnly;
    headOnly.stallAfter = 0;
    Behaviour drip; // some 450 bytes a second, four times the floor, over two window ends
    drip.dripMilliseconds = 2;
    return {
        {"BurstThenSilence", burst, false, "1024", 300000, 64 * 1024},
        {"ChunkedBurstThenSilence", chunkedBurst, false, "1024", 300000, 64 * 1024},
        {"SecureBurstThenSilence", burst, true, "1024", 300000, 64 * 1024},
        {"HeadThenSilence", headOnly, false, "1024", 300000, 0},
        {"SteadyDripAboveTheFloor", drip, false, "200", 2200, -1},
    };
}

TEST_P(LowSpeedWindow, EndsASilenceWhenItsWindowEnds)
{
    const FloorCase& c = GetParam();
    if (c.secure)
        Corvane::Testing::ensureTlsClientSetUp();
    LogCapture log{{"web", "ssl"}};
    const ScopedEnv longWait("CORVANE_HTTP_TIMEOUT", "30");
    const ScopedEnv floorTime("CORVANE_HTTP_LOW_SPEED_TIME", "2");
    const ScopedEnv floorBytes("CORVANE_HTTP_LOW_SPEED_LIMIT", c.floorBytes);
    TestHttpServer server(c.secure ? Corvane::Testing::secureServerOptions() : TestHttpServer::Options());
    const std::string body = Corvane::Testing::patternBytes(c.size);
    server.addFile("/file.dmg", body);
    server.setBehaviour("/file.dmg", c.behaviour);
    HttpTransfer transfer;

    const auto started = std::chrono::steady_clock::now();
    transfer.OpenRequest(server.url("/file.dmg"), {});
    ASSERT_TRUE(transfer.IsOk()) << transfer.GetFailureReason();
    std::ostringstream received;
    transfer.ReadBody(received);
    const auto took = std::chrono::steady_clock::now() - started;

    if (c.sent < 0)
    {
        EXPECT_EQ(transfer.GetStatus(), TransferStatus::BodyComplete) << transfer.GetFailureReason();
        EXPECT_TRUE(received.str() == body);
        return;
    }
    EXPECT_TRUE(isOneSentenceWith(transfer.GetFailureReason(),
                                  {"127.0.0.1:" + std::to_string(server.port()) + " sent fewer than 1024 bytes in 2 s",
                                   server.url("/file.dmg")}));
    EXPECT_NE(transfer.GetStatus(), TransferStatus::BodyComplete);
    EXPECT_TRUE(received.str() == body.substr(0, static_cast<std::size_t>(c.sent)))
        << received.str().size() << " bytes received";
    // Not before one window without the floor's bytes, and far from the receive time-out.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_GE(took, std::chrono::seconds(2)) << milliseconds << " ms";
    EXPECT_LT(took, std::chrono::seconds(10)) << milliseconds << " ms";
}

INSTANTIATE_TEST_SUITE_P(Net, LowSpeedWindow, ::testing::ValuesIn(floorCases()),
                         [](const auto& row) { return row.param.name; });

TEST(TransferFailureReasons, RefusedRedirectSaysWhy)
{
    Corvane::Testing::ensureTlsClientSetUp();
    LogCapture log{{"web", "ssl"}};
    TestHttpServer secure(Corvane::Testing::secureServerOptions());
    TestHttpServer plain;
    Behaviour down;
    down.status = 301;
    down.headers["Location"] = plain.url("/file.dmg");
    secure.setBehaviour("/down", down);
    HttpTransfer transfer;
    EXPECT_TRUE(isOneSentenceWith(reasonOf(transfer, secure.url("/down")),
                                  {secure.url("/down"), plain.url("/file.dmg"), "from HTTPS to plain HTTP"}));
}

TEST(TransferFailureReasons, UntrustedCertificateIsNamedAsSuch)
{
    Corvane::Testing::ensureTlsClientSetUp();
    LogCapture log{{"web", "ssl"}};
    auto options = Corvane::Testing::secureServerOptions();
    options.certificateFile = Corvane::Testing::testCertificates().untrustedCertificate();
    options.keyFile = Corvane::Testing::testCertificates().untrustedKey();
    TestHttpServer server(options);
    server.addFile("/file.zip", "secure body");
    HttpTransfer transfer;
    EXPECT_TRUE(isOneSentenceWith(reasonOf(transfer, server.url("/file.zip")),
                                  {"127.0.0.1:" + std::to_string(server.port()), "certificate could not be verified",
                                   server.url("/file.zip")}));
}

} // namespace
} // namespace Corvane::UpdateManager
