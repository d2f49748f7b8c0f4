#pragma once

#include "tools/resources-server/AnswerBody.h"
#include "tools/resources-server/ByteRanges.h"
#include "tools/resources-server/CountingOutput.h"
#include "tools/resources-server/ServedContent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace Poco::Net {
class HTTPServerRequest;
class HTTPServerResponse;
class StreamSocket;
} // namespace Poco::Net

namespace Corvane::Tools {

// One request of a resources server with its response, the path asked for and the content served there.
// The normal answer is `answer()`; a server that answers some exchanges differently builds on the steps
// it is made of: `answerStatus`, `selectBody`, `send` and the body's `write`. The body bytes written through
// `send`'s stream are counted, in `bodyBytesSent` and in the counter given (the server's record).
class Exchange
{
public:
    Exchange(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, std::string path,
             ServedContent content,
             std::shared_ptr<std::atomic<std::int64_t>> sentCounter = std::shared_ptr<std::atomic<std::int64_t>>());

    Poco::Net::HTTPServerRequest& request() { return httpRequest; }
    Poco::Net::HTTPServerResponse& response() { return httpResponse; }
    // The connection itself, for answers that break the rules of HTTP.
    Poco::Net::StreamSocket& socket();
    const std::string& path() const { return requestPath; }
    const ServedContent& content() const { return servedContent; }

    // The content, or 404 when there is none; ranges (ByteRanges) are answered with 206 and their part, or
    // a multipart body of their parts, or 416.
    void answer();
    // Answers `code` with a short text body naming the path.
    void answerStatus(int code);
    // Chooses what to send of the content (which must be found): everything, or with `honourRange` the part
    // that the ranges asked for select (ByteRanges), with status 206 and its Content-Range, or for several
    // ranges the answer that `several` names: a multipart body (its Content-Type set, each part with the
    // response's Content-Type if one is set, else application/octet-stream), 501 (answered here, nothing
    // returned), the first range alone, or the whole content. For ranges that nothing satisfies it answers 416
    // itself and returns nothing. A Content-Range already set on the response is kept.
    std::optional<AnswerBody> selectBody(bool honourRange, MultiRange several = MultiRange::Multipart);
    // Sends the head of the response and returns the stream for its body, which counts the bytes written.
    std::ostream& send();
    // Counts body bytes written around `send`, straight to the socket.
    void countBodyBytes(std::int64_t count) { *sent += count; }
    std::int64_t bodyBytesSent() const { return *sent; }

private:
    std::optional<AnswerBody> singleBody(const ByteRange& range);
    AnswerBody multipartBody(const ByteRanges& ranges);

    Poco::Net::HTTPServerRequest& httpRequest;
    Poco::Net::HTTPServerResponse& httpResponse;
    std::string requestPath;
    ServedContent servedContent;
    std::shared_ptr<std::atomic<std::int64_t>> sent;
    std::unique_ptr<CountingOutput> bodyOutput;
};

} // namespace Corvane::Tools
