#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Corvane::Tools {

// A request for product descriptions, "/api/resources/TYPE/IDS/PLATFORM/RELEASE" or, with no platform word,
// "/api/resources/TYPE/IDS/RELEASE", with the ids joined by ";" and "architecture=ARM" in the query for the
// ARM variant. It also fixes where a resources folder keeps the description of one product: at the path of
// the request for that product alone, and the ARM variant beside it with the suffix ".arm".
struct ResourcesRequest
{
    std::string type;
    std::vector<std::string> ids;
    std::string platform;
    std::string release;
    bool arm = false;

    // The request that `path` (percent-decoded) and `query` make, or nothing for another path. Ids that are
    // empty or that hold ".." are left out.
    static std::optional<ResourcesRequest> parse(const std::string& path, const std::string& query);

    // Where the description of `id` is looked for, in order: for an ARM request its ARM variant, then the
    // plain description. Paths begin with "/".
    std::vector<std::string> candidates(const std::string& id) const;

    // The description's path in a resources folder, relative (without a leading "/").
    static std::string descriptionPath(const std::string& type, const std::string& id, const std::string& platform,
                                       const std::string& release, bool arm);

    static constexpr const char* armSuffix = ".arm";
};

} // namespace Corvane::Tools
