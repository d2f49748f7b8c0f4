#pragma once

#include <string>

namespace Corvane::Testing {

// The answer to one plain HTTP GET.
struct HttpAnswer
{
    int status = 0;
    std::string body;
    std::string contentRange; // the Content-Range header, empty when there is none
};

// GETs `url` (http://127.0.0.1:PORT/..., path and query sent as given) with a "Range" header when `range` is
// not empty. Throws when there is no answer.
HttpAnswer httpGet(const std::string& url, const std::string& range = std::string());

} // namespace Corvane::Testing
