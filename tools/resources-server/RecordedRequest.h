#pragma once

#include <map>
#include <string>

namespace Corvane::Tools {

// A request as a resources server received it.
struct RecordedRequest
{
    std::string method;
    std::string uri; // the request target exactly as sent
    std::map<std::string, std::string> headers;

    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

} // namespace Corvane::Tools
