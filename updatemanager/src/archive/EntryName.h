#pragma once

#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// Whether an entry's name, with its path `elements` below the destination (PathElements), may be unpacked:
// not absolute, no backslash, no drive letter, no ".." element, and some element at all. The rule of every
// unpack of an archive, whole or while it downloads.
bool LegalEntryName(const std::string& name, const std::vector<std::string>& elements);

} // namespace Corvane::UpdateManager
