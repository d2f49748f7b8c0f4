/*
 * Looks up recorded headers by name, both methods going through one search so that they agree on
 * which entry matches.
 */
#include "tools/resources-server/RecordedRequest.h"

#include <Poco/String.h>

namespace Corvane::Tools {

namespace {

// Header names are compared in any case, as HTTP does.
std::map<std::string, std::string>::const_iterator named(const std::map<std::string, std::string>& headers,
                                                         const std::string& name)
{
    // The map is case-sensitive, so "Range" and "range" may both be in it. An exact match wins;
    // otherwise the first match in the map's order is taken, by a linear scan.
    const auto exact = headers.find(name);
    if (exact != headers.end())
        return exact;
    for (auto found = headers.begin(); found != headers.end(); ++found)
        if (Poco::icompare(found->first, name) == 0)
            return found;
    return headers.end();
}

} // namespace

std::string RecordedRequest::header(const std::string& name) const
{
    const auto found = named(headers, name);
    return found == headers.end() ? std::string() : found->second;
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    return named(headers, name) != headers.end();
}

} // namespace Corvane::Tools
