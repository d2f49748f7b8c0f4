/*
 * Sends one HTTP/1.1 GET over a session made for this call and copies status, Content-Range header
 * and whole body into an HttpAnswer. An error status such as 404 is returned like any other.
 */
#include "tests/support/HttpGet.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

namespace Corvane::Testing {

HttpAnswer httpGet(const std::string& url, const std::string& range)
{
    const Poco::URI uri(url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathEtc(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (!range.empty())
        request.set("Range", range);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    HttpAnswer answer;
    answer.status = static_cast<int>(response.getStatus());
    answer.contentRange = response.get("Content-Range", "");
    // The stream belongs to the session, so the body is copied before the session ends.
    Poco::StreamCopier::copyToString(in, answer.body);
    return answer;
}

} // namespace Corvane::Testing
