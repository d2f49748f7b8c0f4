#pragma once

#include <string>

namespace Corvane::Platform {

// The folder that the maker's products share, as the system names it. It must exist before an install
// starts; the privileged helper creates it.
inline constexpr const char* productFolderPath = "/Library/Corvane/Corvane Tesselo";

// The folder that stands for the system's root: empty on the real system; on this machine a folder given
// by a setting, shared by the updater and the stand-in install helper. Never ends with "/".
std::string systemRoot();

// `productFolderPath` below `systemRoot()`.
std::string productFolder();

} // namespace Corvane::Platform
