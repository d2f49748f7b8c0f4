#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Corvane::Tools {

// A request as a resources server received it.
struct RecordedRequest
{
    std::string method;
    std::string uri; // the request target exactly as sent
    std::map<std::string, std::string> headers; // by their names as sent ("Range" among them)
    // The body bytes of the answer written to the connection so far (a client that went away early may not
    // have received all of them): the bytes of the file, of a short status text, or of a multipart body with
    // its part heads; no head and no chunk framing. Counted before they are passed on, so a client that has
    // received bytes finds them counted.
    std::int64_t bodyBytesSent = 0;

    // A header's value by its name in any case; empty when there is none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

} // namespace Corvane::Tools
