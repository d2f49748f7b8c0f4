#pragma once

#include <string>

namespace Corvane {

// Absolute path of the running executable (empty when it cannot be found).
std::string getExecutablePath();

// The path without its last element: trailing separators removed, then the text before the last "/".
std::string getParentFolder(const std::string& path);

// The operating-system version as "major.minor.patch"; see OSVersion.cpp for the fallback.
std::string getOSVersion();

// Reads "ProductVersion" from a system-version property list. Empty when the file holds no dictionary;
// throws std::out_of_range when the key is missing and std::invalid_argument when it is not a string.
std::string osVersionFromPlist(const std::string& plistPath);

} // namespace Corvane
