#pragma once

#include "basictools/PlistDictionary.h"

#include <string>

namespace Corvane::UpdateManager {

// The normalised bundle version of an application's property list ("01.2.3b4" gives "1.2.3"), taken from
// CFBundleVersion or, when that is empty or not a text, CFBundleShortVersionString. Empty when the version
// has fewer than three numeric parts.
std::string BundleVersion(const Corvane::PlistDictionary& plist);

} // namespace Corvane::UpdateManager
