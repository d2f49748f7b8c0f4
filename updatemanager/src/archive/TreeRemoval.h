#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Removes `name` in the open folder `parent` with everything below it, never following a link. A folder of
// this user that its bits close to writing (an unpacked release may hold one) is opened up first, so that
// what it holds can go. True when nothing is left at `name`; otherwise errno tells why.
bool RemoveTree(int parent, const std::string& name);

// The same for the entry at `path`.
bool RemoveTree(const std::string& path);

} // namespace Corvane::UpdateManager
