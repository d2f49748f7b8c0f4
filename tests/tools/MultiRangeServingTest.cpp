// Requests for several byte ranges at once: the project's server answers them as nginx does (206 with a
// multipart/byteranges body, parts in the order asked, each with its Content-Range), and the test server's
// knobs answer them the other ways servers do (501, the first range alone, the whole file), change one byte
// of the file wherever an answer holds it, and record the body bytes sent for each request.
#include "tests/common/TempFolder.h"
#include "tests/common/Unprivileged.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestHttpServer.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Corvane::Testing {
namespace {

using Corvane::Tools::ByteRanges;
using Corvane::Tools::ResourcesServer;

// An answer exactly as it came over the connection, read until the server closed it.
struct RawAnswer
{
    // Stays 0 when the reply is not HTTP/1.1 or its head is incomplete, so a comparison with a
    // real status fails.
    int status = 0;
    std::map<std::string, std::string> headers; // by lower-case name
    std::string body;

    // Expects the name in lower case. A missing header and an empty one both give an empty string.
    std::string header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// Uses a bare socket so that no HTTP library interprets or hides what the server sent.
// "Connection: close" lets the end of the connection mark the end of the answer. The body is kept
// undecoded, and an empty `range` sends no Range header.
RawAnswer rawGet(std::uint16_t port, const std::string& path, const std::string& range)
{
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    socket.setReceiveTimeout(Poco::Timespan(60, 0)); // only so that a broken server cannot hang the test
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!range.empty())
        request += "Range: " + range + "\r\n";
    request += "\r\n";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::string received;
    char block[65536];
    // Zero bytes means that the server closed the connection in an orderly way; a timeout or a
    // reset throws instead.
    for (int got = 0; (got = socket.receiveBytes(block, sizeof block)) > 0;)
        received.append(block, static_cast<std::size_t>(got));

    RawAnswer answer;
    const std::size_t headEnd = received.find("\r\n\r\n");
    // The prefix is 9 characters long, so the three digits of the status start at index 9:
    // "HTTP/1.1 206" gives 206.
    if (headEnd == std::string::npos || received.compare(0, 9, "HTTP/1.1 ") != 0)
        return answer;
    answer.status = std::stoi(received.substr(9, 3));
    std::size_t line = received.find("\r\n") + 2;
    // headEnd is where the line break of the last header begins, so that line is still read; the
    // next start would be headEnd + 2, which ends the loop.
    while (line < headEnd)
    {
        const std::size_t end = received.find("\r\n", line);
        const std::string text = received.substr(line, end - line);
        const std::size_t colon = text.find(':');
        // A repeated header keeps only its last value.
        answer.headers[Poco::toLower(text.substr(0, colon))] = Poco::trim(text.substr(colon + 1));
        line = end + 2;
    }
    answer.body = received.substr(headEnd + 4);
    return answer;
}

struct ReceivedRange
{
    std::string contentType;
    std::string contentRange;
    std::string bytes;
};

// The parts of a multipart/byteranges body, each as long as its Content-Range says; nothing when the body
// strays from the format in any way (`why` says where).
std::optional<std::vector<ReceivedRange>> parseMultipart(const std::string& contentType, const std::string& body,
                                                    std::string& why)
{
    // Returning nullopt lets a failure be written as one return statement that also fills in
    // `why`.
    const auto fail = [&why](const std::string& text) {
        why = text;
        return std::nullopt;
    };
    const std::string prefix = "multipart/byteranges; boundary=";
    // The second condition refuses an empty boundary.
    if (contentType.compare(0, prefix.size(), prefix) != 0 || contentType.size() == prefix.size())
        return fail("content type " + contentType);
    // The line break before the dashes belongs to the delimiter, so the body has to begin with one
    // too. For the boundary "abc" the delimiter is "\r\n--abc".
    const std::string delimiter = "\r\n--" + contentType.substr(prefix.size());
    std::vector<ReceivedRange> parts;
    std::size_t at = 0;
    // Each round starts at a delimiter and leaves `at` just behind the bytes of a part, where the
    // next delimiter has to follow. The closing delimiter is the only successful way out.
    while (true)
    {
        if (body.compare(at, delimiter.size(), delimiter) != 0)
            return fail("no boundary at " + std::to_string(at));
        at += delimiter.size();
        // Compares all that is left, so any byte after the closing line is an error.
        if (body.compare(at, std::string::npos, "--\r\n") == 0)
            return parts;
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        if (body.compare(at, 2, "\r\n") != 0 || headEnd == std::string::npos)
            return fail("no part head at " + std::to_string(at));
        ReceivedRange part;
        // Starts behind the line break that ends the boundary line. The bound of headEnd + 2
        // admits the last header, whose line break is the first half of the blank line, and skips
        // the loop for a part without headers.
        for (std::size_t line = at + 2; line < headEnd + 2;)
        {
            const std::size_t end = body.find("\r\n", line);
            const std::string text = body.substr(line, end - line);
            const std::string name = Poco::toLower(text.substr(0, text.find(':')));
            // Any name but content-type is taken for the range, so a foreign value is refused by
            // the check below unless a later line replaces it.
            const std::string value = Poco::trim(text.substr(text.find(':') + 1));
            (name == "content-type" ? part.contentType : part.contentRange) = value;
            line = end + 2;
        }
        long long first = 0;
        long long last = -1;
        // Two converted numbers are enough here; the total after the slash is compared by
        // expectAnswer, which checks the whole text.
        if (std::sscanf(part.contentRange.c_str(), "bytes %lld-%lld/", &first, &last) != 2 || last < first)
            return fail("part range " + part.contentRange);
        at = headEnd + 4;
        // Both ends are included, so "bytes 5-9/300000" takes 9 - 5 + 1 = 5 bytes. If the body is
        // too short, substr returns what there is and the search for the next delimiter fails.
        part.bytes = body.substr(at, static_cast<std::size_t>(last - first + 1));
        at += part.bytes.size();
        parts.push_back(std::move(part));
    }
}

// A file of pseudo-random bytes, longer than one block that the server reads at a time.
std::string servedFile()
{
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(300000, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

using Span = std::pair<std::int64_t, std::int64_t>; // first and last byte of a range

// For the span {5, 9} and size 300000 this gives "bytes 5-9/300000".
std::string rangeText(const Span& span, std::int64_t size)
{
    return "bytes " + std::to_string(span.first) + "-" + std::to_string(span.second) + "/" + std::to_string(size);
}

// Checks `answer` against the status and ranges expected of `file`: 206 with several ranges a multipart
// body of them, 206 with one range that range alone, 200 the whole file, 416 and 501 no bytes of it.
void expectAnswer(const RawAnswer& answer, int status, const std::vector<Span>& ranges, const std::string& file)
{
    const auto size = static_cast<std::int64_t>(file.size());
    // A failed ASSERT leaves only this function, and the calling test goes on. The ASSERTs come
    // where later checks would make no sense or would index a missing part.
    ASSERT_EQ(answer.status, status);
    // Needs a complete answer with a Content-Length, so chunked or cut answers cannot be checked
    // here.
    ASSERT_EQ(answer.header("content-length"), std::to_string(answer.body.size()));
    if (status == 206 && ranges.size() > 1)
    {
        std::string why;
        const auto parts = parseMultipart(answer.header("content-type"), answer.body, why);
        ASSERT_TRUE(parts) << why;
        ASSERT_EQ(parts->size(), ranges.size());
        // In a multipart answer the range belongs to the parts, not to the head of the answer.
        EXPECT_EQ(answer.header("content-range"), "");
        for (std::size_t i = 0; i < ranges.size(); ++i)
        {
            EXPECT_FALSE((*parts)[i].contentType.empty()) << i;
            EXPECT_EQ((*parts)[i].contentRange, rangeText(ranges[i], size)) << i;
            // Comparing inside EXPECT_TRUE keeps a large block of binary data out of the failure
            // message, which EXPECT_EQ would print.
            EXPECT_TRUE((*parts)[i].bytes ==
                        file.substr(static_cast<std::size_t>(ranges[i].first),
                                    static_cast<std::size_t>(ranges[i].second - ranges[i].first + 1)))
                << "bytes of part " << i;
        }
    }
    else if (status == 206)
    {
        EXPECT_EQ(answer.header("content-range"), rangeText(ranges.front(), size));
        EXPECT_TRUE(answer.body == file.substr(static_cast<std::size_t>(ranges.front().first),
                                               static_cast<std::size_t>(ranges.front().second -
                                                                        ranges.front().first + 1)));
    }
    else if (status == 200)
        EXPECT_TRUE(answer.body == file) << "the whole file, " << answer.body.size() << " bytes";
    else if (status == 416)
    {
        EXPECT_EQ(answer.header("content-range"), "bytes */" + std::to_string(size));
        EXPECT_LT(answer.body.size(), 1000u) << "no file bytes"; // nginx sends a short page, ours nothing
    }
    else
        EXPECT_TRUE(!answer.body.empty() && answer.body.size() < 100) << answer.body;
}

// "bytes=0-0,2-2,..." with `count` ranges of one byte each.
std::string oneByteRanges(int count)
{
    std::string header = "bytes=";
    // The step of two leaves a byte between neighbours, so the ranges neither overlap nor touch.
    for (int i = 0; i < count; ++i)
        header += (i == 0 ? "" : ",") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
    return header;
}

// The spans that oneByteRanges asks for with the same count; 3 gives {0, 0}, {2, 2} and {4, 4}.
// The two functions must change together.
std::vector<Span> oneByteSpans(int count)
{
    std::vector<Span> spans;
    for (int i = 0; i < count; ++i)
        spans.emplace_back(2 * i, 2 * i);
    return spans;
}

// Must equal the length of the string that servedFile returns, because the expected ends of open
// and suffix ranges are worked out from it.
const std::int64_t fileSize = 300000;

struct KnobCase
{
    const char* name;
    std::optional<Behaviour> behaviour; // nothing: the server's normal answer
    std::string range;
    int status;
    // Left empty for the other statuses, where expectAnswer does not look at it.
    std::vector<Span> ranges; // of the answer (206)
};

// GoogleTest finds this by the type of its argument and prints the name in place of the raw bytes
// of the case.
void PrintTo(const KnobCase& c, std::ostream* os) { *os << c.name; }

Behaviour knobs(MultiRange multiRange, std::int64_t corruptAt = -1)
{
    Behaviour behaviour;
    behaviour.multiRange = multiRange;
    behaviour.corruptAt = corruptAt;
    return behaviour;
}

class MultiRangeKnobs : public ::testing::TestWithParam<KnobCase>
{
};

// Each case has its own folder and server, so the recorded requests are those of this case alone.
TEST_P(MultiRangeKnobs, AnswerTheRangesAskedAsTheKnobsSayAndRecordTheBodyBytesSent)
{
    const KnobCase& c = GetParam();
    TempFolder site;
    const std::string file = servedFile();
    site.write("files/installer.bin", file);
    TestHttpServer server;
    server.serveFolder(site.path().string());
    std::string expected = file;
    if (c.behaviour)
    {
        server.setBehaviour("/files/installer.bin", *c.behaviour);
        // Applies the server's change to the expected file as well. A changed byte inside a range
        // must then arrive, and one outside the ranges must leave them untouched.
        if (c.behaviour->corruptAt >= 0)
            expected[static_cast<std::size_t>(c.behaviour->corruptAt)] ^= static_cast<char>(0xFF);
    }

    const RawAnswer answer = rawGet(server.port(), "/files/installer.bin", c.range);

    expectAnswer(answer, c.status, c.ranges, expected);
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The text is recorded as sent, blanks and stray commas included. The case without a Range
    // header compares two empty strings.
    EXPECT_EQ(requests[0].header("range"), c.range);
    // For several ranges the body received includes boundaries and part heads, so these have to be
    // in the count too.
    EXPECT_EQ(requests[0].bodyBytesSent, static_cast<std::int64_t>(answer.body.size()));
}

// Ranges are worked out for 300000 bytes: "-500" is 299500-299999, while "400000-" starts past the
// end and "-0" asks for nothing, so both are dropped. One range left gives a plain 206, none gives
// 416. A malformed entry or one range too many gives the whole file with 200. The corrupt offsets
// are chosen by position: 7 lies in both 0-9 and 5-14, so it shows up at index 7 of the first part
// and index 2 of the second, while 500 lies in neither range asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiRangeKnobs,
    ::testing::Values(
        KnobCase{"ThreeForms", std::nullopt, "bytes=0-99,1000-1999,-500", 206,
                 {{0, 99}, {1000, 1999}, {fileSize - 500, fileSize - 1}}},
        KnobCase{"InTheOrderAskedAcrossReadBlocks", std::nullopt, "bytes=200000-,5-9", 206,
                 {{200000, fileSize - 1}, {5, 9}}},
        KnobCase{"OverlappingAsAsked", std::nullopt, "bytes=0-9,5-14", 206, {{0, 9}, {5, 14}}},
        KnobCase{"BlanksAroundCommas", std::nullopt, "bytes=0-9 ,\t20-29,", 206, {{0, 9}, {20, 29}}},
        KnobCase{"UnsatisfiableDropped", std::nullopt, "bytes=0-9,400000-400010,20-", 206,
                 {{0, 9}, {20, fileSize - 1}}},
        KnobCase{"OneLeftIsASingleRange", std::nullopt, "bytes=400000-,10-19,-0", 206, {{10, 19}}},
        KnobCase{"NoneSatisfiable", std::nullopt, "bytes=400000-,500000-500001,-0", 416, {}},
        KnobCase{"MalformedAmongThemGetsTheWhole", std::nullopt, "bytes=0-9,x-3", 200, {}},
        KnobCase{"AsManyAsAllowed", std::nullopt, oneByteRanges(ByteRanges::maxRanges), 206,
                 oneByteSpans(ByteRanges::maxRanges)},
        KnobCase{"TooManyGetTheWhole", std::nullopt, oneByteRanges(ByteRanges::maxRanges + 1), 200, {}},
        KnobCase{"MultipartKnob", knobs(MultiRange::Multipart), "bytes=0-99,1000-1999", 206,
                 {{0, 99}, {1000, 1999}}},
        KnobCase{"CorruptInOneRangeOfSeveral", knobs(MultiRange::Multipart, 1500), "bytes=0-99,1000-1999", 206,
                 {{0, 99}, {1000, 1999}}},
        KnobCase{"CorruptInOverlappingRanges", knobs(MultiRange::Multipart, 7), "bytes=0-9,5-14", 206,
                 {{0, 9}, {5, 14}}},
        KnobCase{"CorruptOutsideTheRanges", knobs(MultiRange::Multipart, 500), "bytes=0-99,1000-1999", 206,
                 {{0, 99}, {1000, 1999}}},
        KnobCase{"NotImplemented", knobs(MultiRange::NotImplemented), "bytes=0-9,20-29", 501, {}},
        KnobCase{"NotImplementedSingleRange", knobs(MultiRange::NotImplemented), "bytes=0-9", 206, {{0, 9}}},
        KnobCase{"FirstOnly", knobs(MultiRange::FirstOnly, 25), "bytes=20-29,0-9", 206, {{20, 29}}},
        KnobCase{"FirstOnlyFirstSatisfiable", knobs(MultiRange::FirstOnly), "bytes=400000-,30-39,0-9", 206,
                 {{30, 39}}},
        KnobCase{"Whole", knobs(MultiRange::Whole, 3), "bytes=0-9,20-29", 200, {}},
        KnobCase{"WholeSingleRange", knobs(MultiRange::Whole), "bytes=10-19", 206, {{10, 19}}},
        KnobCase{"CorruptInASingleRange", knobs(MultiRange::Multipart, 15), "bytes=10-19", 206, {{10, 19}}},
        KnobCase{"CorruptInTheWholeFile", knobs(MultiRange::Multipart, fileSize - 1), "", 200, {}}),
    [](const ::testing::TestParamInfo<KnobCase>& p) { return std::string(p.param.name); });

// The same requests to the project's server and to nginx with the README's configuration get the same
// statuses and parts (nginx answers no overlapping ranges, so none are asked here).
enum class Server
{
    Project,
    Nginx
};

class MultiRangeLikeNginx : public ::testing::TestWithParam<Server>
{
};

// Runs one list of requests against either server, so a difference between the two shows up as a
// failure for one of them.
TEST_P(MultiRangeLikeNginx, SeveralRangesGetTheirBytesInOneAnswer)
{
    TempFolder site;
    const std::string file = servedFile();
    site.write("files/installer.bin", file);
    std::unique_ptr<ResourcesServer> project;
    std::unique_ptr<NginxServer> nginx;
    if (GetParam() == Server::Nginx)
    {
        openToEveryone(site.path().string()); // nginx's workers run as an unprivileged user
        nginx = std::make_unique<NginxServer>(site.path().string());
    }
    else
    {
        project = std::make_unique<ResourcesServer>();
        project->serveFolder(site.path().string());
    }
    // Exactly one of the two pointers is set, and the port is all that the requests need.
    const std::uint16_t port = nginx ? nginx->port() : project->port();
    struct Case
    {
        std::string range;
        int status;
        std::vector<Span> ranges;
    };
    for (const Case& c :
         {Case{"bytes=0-99,1000-1999,-500", 206, {{0, 99}, {1000, 1999}, {fileSize - 500, fileSize - 1}}},
          Case{"bytes=200000-,5-9", 206, {{200000, fileSize - 1}, {5, 9}}},
          Case{"bytes=0-9,400000-400010,20-29", 206, {{0, 9}, {20, 29}}},
          Case{"bytes=400000-,10-19", 206, {{10, 19}}}, Case{"bytes=400000-,500000-500001", 416, {}}})
    {
        // Failures are reported at lines of the shared helper, so the trace adds which request was
        // being checked.
        SCOPED_TRACE(c.range);
        expectAnswer(rawGet(port, "/files/installer.bin", c.range), c.status, c.ranges, file);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, MultiRangeLikeNginx, ::testing::Values(Server::Project, Server::Nginx),
                         [](const ::testing::TestParamInfo<Server>& p) {
                             // Gives readable test names; by default GoogleTest would number the
                             // two servers 0 and 1.
                             return std::string(p.param == Server::Nginx ? "Nginx" : "ProjectServer");
                         });

// A cut multipart answer ends after as many bytes of its body as asked, part heads counted: the start of the
// whole answer's body, under its full Content-Length, and recorded as sent.
TEST(MultiRangeFaults, CutAfterCountsTheMultipartBodyWithItsHeads)
{
    TempFolder site;
    const std::string file = servedFile();
    site.write("files/installer.bin", file);
    TestHttpServer server;
    server.serveFolder(site.path().string());
    const std::string range = "bytes=0-99,200-299";
    // Taken before any Behaviour is set, as the reference for the cut answer.
    const RawAnswer whole = rawGet(server.port(), "/files/installer.bin", range);
    ASSERT_EQ(whole.status, 206);
    Behaviour cut;
    cut.cutAfter = 240; // within the head of the second part, after its boundary
    server.setBehaviour("/files/installer.bin", cut);
    // Forgets the reference request, so that the single record checked at the end belongs to the
    // cut answer.
    server.clearRequests();

    const RawAnswer answer = rawGet(server.port(), "/files/installer.bin", range);

    EXPECT_EQ(answer.status, 206);
    // The head still announces the whole length although only 240 bytes follow.
    EXPECT_EQ(answer.header("content-length"), std::to_string(whole.body.size()));
    const std::string boundaryOf = "multipart/byteranges; boundary=";
    std::string expected = whole.body.substr(0, 240);
    // The two answers may carry different boundaries, so the reference is rewritten to the
    // boundary of the cut answer before the bodies are compared.
    const std::string wholeBoundary = whole.header("content-type").substr(boundaryOf.size());
    const std::string cutBoundary = answer.header("content-type").substr(boundaryOf.size());
    // Boundaries of different lengths would shift the bytes behind them, and 240 would then cut at
    // another point of the body.
    ASSERT_EQ(wholeBoundary.size(), cutBoundary.size());
    // The search goes on behind each replacement. It finds complete boundaries only, so the cut
    // must not fall inside one.
    for (std::size_t at = expected.find(wholeBoundary); at != std::string::npos;
         at = expected.find(wholeBoundary, at + cutBoundary.size()))
        expected.replace(at, wholeBoundary.size(), cutBoundary);
    EXPECT_EQ(answer.body, expected);
    ASSERT_EQ(server.requests().size(), 1u);
    // The recorded count stops at the cut, not at the announced length.
    EXPECT_EQ(server.requests()[0].bodyBytesSent, 240);
}

} // namespace
} // namespace Corvane::Testing
