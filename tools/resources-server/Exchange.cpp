/*
 * Answers one HTTP request from the content found for its path. `answer` lets `selectBody` turn
 * the "Range" header into a status, headers and a body, then sends the head and writes the body
 * through a counting stream. Some outcomes are answered completely inside `selectBody`, which then
 * returns nothing. Status and headers must be set before `send`, because that call puts the head
 * on the connection.
 */
#include "tools/resources-server/Exchange.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>

namespace Corvane::Tools {

using Poco::Net::HTTPResponse;

// Without a counter from the caller the exchange makes its own, so `sent` can be dereferenced
// everywhere without a null check.
Exchange::Exchange(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                   std::string path, ServedContent content, std::shared_ptr<std::atomic<std::int64_t>> sentCounter)
    : httpRequest(request), httpResponse(response), requestPath(std::move(path)), servedContent(std::move(content)),
      sent(sentCounter ? std::move(sentCounter) : std::make_shared<std::atomic<std::int64_t>>(0))
{
}

Poco::Net::StreamSocket& Exchange::socket()
{
    // The cast is unchecked: it relies on the request being the implementation class that Poco's
    // HTTPServer creates.
    return static_cast<Poco::Net::HTTPServerRequestImpl&>(httpRequest).socket();
}

void Exchange::answer()
{
    if (!servedContent.found())
    {
        answerStatus(HTTPResponse::HTTP_NOT_FOUND);
        return;
    }
    const std::optional<AnswerBody> body = selectBody(true);
    // Nothing returned means that the response has already been sent, so no second head may
    // follow.
    if (!body)
        return;
    httpResponse.setContentLength64(body->length());
    std::ostream& out = send();
    body->write(out, 0, body->length());
    out.flush();
}

void Exchange::answerStatus(int code)
{
    httpResponse.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(code));
    const std::string body = "answer " + std::to_string(code) + " for " + requestPath;
    httpResponse.setContentLength(static_cast<std::streamsize>(body.size()));
    send() << body;
}

std::ostream& Exchange::send()
{
    std::ostream& out = httpResponse.send();
    // The exchange owns this stream, so the returned reference holds until the exchange ends or
    // `send` is called again, which replaces it.
    bodyOutput = std::make_unique<CountingOutput>(out, *sent);
    return *bodyOutput;
}

std::optional<AnswerBody> Exchange::selectBody(bool honourRange, MultiRange several)
{
    const std::int64_t size = servedContent.size();
    ByteRanges ranges = honourRange ? ByteRanges::resolve(httpRequest.get("Range", ""), size)
                                    : ByteRanges::whole(size);
    // Only satisfiable ranges count here: "0-1,900-" of 100 bytes has one part left and is
    // answered as a single range, whatever `several` says.
    if (ranges.several())
    {
        switch (several)
        {
        case MultiRange::Multipart:
            return multipartBody(ranges);
        case MultiRange::NotImplemented:
            answerStatus(HTTPResponse::HTTP_NOT_IMPLEMENTED);
            return std::nullopt;
        case MultiRange::FirstOnly:
            // The kind stays Partial, so `first` below returns the one part that is kept.
            ranges.parts.resize(1);
            break;
        case MultiRange::Whole:
            ranges = ByteRanges::whole(size);
            break;
        }
    }
    return singleBody(ranges.first());
}

std::optional<AnswerBody> Exchange::singleBody(const ByteRange& range)
{
    if (range.kind == ByteRange::Kind::Whole)
        return AnswerBody(servedContent, range);
    // Looked up before anything is set, so that a value put there by the caller wins for both 416
    // and 206.
    const bool keepContentRange = httpResponse.has("Content-Range");
    if (range.kind == ByteRange::Kind::Unsatisfiable)
    {
        httpResponse.setStatusAndReason(HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
        if (!keepContentRange)
            httpResponse.set("Content-Range", range.contentRange());
        httpResponse.setContentLength(0);
        send();
        return std::nullopt;
    }
    httpResponse.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
    if (!keepContentRange)
        httpResponse.set("Content-Range", range.contentRange());
    return AnswerBody(servedContent, range);
}

AnswerBody Exchange::multipartBody(const ByteRanges& ranges)
{
    // Read before `setContentType` below replaces it: the content's own type moves into the part
    // heads, while the response takes the multipart type.
    const std::string partType = httpResponse.get("Content-Type", "application/octet-stream");
    const std::string boundary = AnswerBody::newBoundary();
    httpResponse.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
    httpResponse.setContentType("multipart/byteranges; boundary=" + boundary);
    return AnswerBody::multipart(servedContent, ranges.parts, partType, boundary);
}

} // namespace Corvane::Tools
