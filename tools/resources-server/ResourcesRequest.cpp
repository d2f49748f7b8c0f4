/*
 * Translates between request paths and the places where descriptions are kept. `parse` splits a
 * path into its fields, and `candidates` builds the lookup paths for one id from them through
 * `descriptionPath`. Both directions share `prefix`, so they stay in step.
 */
#include "tools/resources-server/ResourcesRequest.h"

namespace Corvane::Tools {

namespace {

const std::string prefix = "/api/resources/";

std::vector<std::string> split(const std::string& text, char separator)
{
    // Starting with one empty piece gives one piece more than there are separators: "a;;b" yields
    // "a", "" and "b", and empty text yields a single empty piece.
    std::vector<std::string> pieces(1);
    for (const char c : text)
    {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

} // namespace

std::optional<ResourcesRequest> ResourcesRequest::parse(const std::string& path, const std::string& query)
{
    if (path.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::vector<std::string> segments = split(path.substr(prefix.size()), '/');
    if (segments.size() != 3 && segments.size() != 4)
        return std::nullopt;
    // One bad segment refuses the whole path: a trailing "/" leaves an empty segment, and ".." in
    // one id rejects the other ids too.
    for (const std::string& segment : segments)
        if (segment.empty() || segment.find("..") != std::string::npos)
            return std::nullopt;

    ResourcesRequest request;
    request.type = segments[0];
    // "1;;2" gives the ids 1 and 2, while ";" alone gives a request with no ids.
    for (const std::string& id : split(segments[1], ';'))
        if (!id.empty())
            request.ids.push_back(id);
    if (segments.size() == 4)
        request.platform = segments[2];
    request.release = segments.back();
    // The parameter must match exactly, including case; one match anywhere in the query is enough.
    for (const std::string& parameter : split(query, '&'))
        request.arm = request.arm || parameter == "architecture=ARM";
    return request;
}

std::vector<std::string> ResourcesRequest::candidates(const std::string& id) const
{
    const std::string plain = "/" + descriptionPath(type, id, platform, release, false);
    if (!arm)
        return {plain};
    return {plain + armSuffix, plain};
}

std::string ResourcesRequest::descriptionPath(const std::string& type, const std::string& id,
                                              const std::string& platform, const std::string& release, bool arm)
{
    std::string path = prefix.substr(1) + type + "/" + id + "/";
    if (!platform.empty())
        path += platform + "/";
    return path + release + (arm ? armSuffix : "");
}

} // namespace Corvane::Tools
