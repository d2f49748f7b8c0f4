#pragma once

#include "tools/resources-server/ByteRange.h"
#include "tools/resources-server/ServedContent.h"

#include <optional>
#include <string>

namespace Poco::Net {
class HTTPServerRequest;
class HTTPServerResponse;
class StreamSocket;
} // namespace Poco::Net

namespace Corvane::Tools {

// One request of a resources server with its response, the path asked for and the content served there.
// The normal answer is `answer()`; a server that answers some exchanges differently builds on the steps
// it is made of: `answerStatus`, `selectBody` and the content's `write`.
class Exchange
{
public:
    Exchange(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, std::string path,
             ServedContent content);

    Poco::Net::HTTPServerRequest& request() { return httpRequest; }
    Poco::Net::HTTPServerResponse& response() { return httpResponse; }
    // The connection itself, for answers that break the rules of HTTP.
    Poco::Net::StreamSocket& socket();
    const std::string& path() const { return requestPath; }
    const ServedContent& content() const { return servedContent; }

    // The content, or 404 when there is none; a range (ByteRange) is answered with 206 and its part, or 416.
    void answer();
    // Answers `code` with a short text body naming the path.
    void answerStatus(int code);
    // Chooses what to send of the content (which must be found): everything, or with `honourRange` the part
    // that a range asks for (ByteRange), with status 206 and its Content-Range. For a range that nothing
    // satisfies it answers 416 itself and returns nothing. A Content-Range already set on the response is kept.
    std::optional<ByteRange> selectBody(bool honourRange);

private:
    Poco::Net::HTTPServerRequest& httpRequest;
    Poco::Net::HTTPServerResponse& httpResponse;
    std::string requestPath;
    ServedContent servedContent;
};

} // namespace Corvane::Tools
