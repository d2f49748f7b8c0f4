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
// a backslash or a zero byte (the system would cut it short there), one in which ".." follows a named
// element (see ClimbsOnlyFirst), one that climbs above the destination at any point, and a chain of more
// than 40 links.
bool LinkStaysInside(const std::vector<std::string>& folder, const std::string& target, const LinkLookup& lookup);

// Whether every ".." of `target` comes before its first named element ("." elements left out): "../lib/x"
// and "Versions/Current/Resources" do, "a/../b" does not. Where such a target leads never depends on
// whether one of its named elements is a link, so no link made later can turn it elsewhere.
bool ClimbsOnlyFirst(const std::string& target);

// The elements of a slash-separated path, "." and empty elements left out (".." kept).
std::vector<std::string> PathElements(const std::string& path);

} // namespace Corvane::UpdateManager
