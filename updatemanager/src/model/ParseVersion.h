#pragma once

#include <cstdint>
#include <string>

namespace Corvane::UpdateManager {

// A dotted version as four 16-bit parts in one number (first part highest); 0 means no usable version.
std::uint64_t ParseVersion(const std::string& version);

} // namespace Corvane::UpdateManager
