#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// The target of the link at `path` (path elements below the destination), or nothing when no link is there.
using LinkLookup = std::function<std::optional<std::string>(const std::vector<std::string>& path)>;

// Whether a link in the folder `folder` (path elements below the destination) pointing at `target` stays
// inside the destination when it is followed the way the system follows it: element by element, each link
// met on the way (as `lookup` finds them) followed in turn. False for an empty or absolute target, one with
// a backslash, one that climbs above the destination at any point, and a chain of more than 40 links.
bool LinkStaysInside(const std::vector<std::string>& folder, const std::string& target, const LinkLookup& lookup);

// The elements of a slash-separated path, "." and empty elements left out (".." kept).
std::vector<std::string> PathElements(const std::string& path);

} // namespace Corvane::UpdateManager
