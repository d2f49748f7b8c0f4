#include "tools/resources-server/Exchange.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>

namespace Corvane::Tools {

using Poco::Net::HTTPResponse;

Exchange::Exchange(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                   std::string path, ServedContent content)
    : httpRequest(request), httpResponse(response), requestPath(std::move(path)), servedContent(std::move(content))
{
}

Poco::Net::StreamSocket& Exchange::socket()
{
    return static_cast<Poco::Net::HTTPServerRequestImpl&>(httpRequest).socket();
}

void Exchange::answer()
{
    if (!servedContent.found())
    {
        answerStatus(HTTPResponse::HTTP_NOT_FOUND);
        return;
    }
    const std::optional<ByteRange> body = selectBody(true);
    if (!body)
        return;
    httpResponse.setContentLength64(body->length);
    std::ostream& out = httpResponse.send();
    servedContent.write(out, body->start, body->length);
    out.flush();
}

void Exchange::answerStatus(int code)
{
    httpResponse.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(code));
    const std::string body = "answer " + std::to_string(code) + " for " + requestPath;
    httpResponse.setContentLength(static_cast<std::streamsize>(body.size()));
    httpResponse.send() << body;
}

std::optional<ByteRange> Exchange::selectBody(bool honourRange)
{
    const ByteRange range = honourRange ? ByteRange::resolve(httpRequest.get("Range", ""), servedContent.size())
                                        : ByteRange::whole(servedContent.size());
    if (range.kind == ByteRange::Kind::Whole)
        return range;
    const bool keepContentRange = httpResponse.has("Content-Range");
    if (range.kind == ByteRange::Kind::Unsatisfiable)
    {
        httpResponse.setStatusAndReason(HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
        if (!keepContentRange)
            httpResponse.set("Content-Range", range.contentRange());
        httpResponse.setContentLength(0);
        httpResponse.send();
        return std::nullopt;
    }
    httpResponse.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
    if (!keepContentRange)
        httpResponse.set("Content-Range", range.contentRange());
    return range;
}

} // namespace Corvane::Tools
