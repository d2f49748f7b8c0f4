#pragma once

#include "tests/common/TempFolder.h"
#include "updatemanager/src/model/ProductKey.h"

#include <ostream>
#include <string>
#include <vector>

namespace ScannerTest {

// The log categories the scanner writes to, for a Corvane::Testing::LogCapture.
inline const std::vector<std::string> scannerLogCategories = {"update_manager", "timing", "description"};

// An XML property list whose top-level dictionary holds `entries` (already written as XML).
std::string plistDocument(const std::string& entries);

// An application bundle `relative` inside `folder` whose Contents/Info.plist holds `plist` as it stands;
// returns the bundle's full path.
std::string writeBundle(const Corvane::Testing::TempFolder& folder, const std::string& relative,
                        const std::string& plist);

// An application bundle whose Info.plist gives the two version keys (an empty text leaves a key out).
std::string writeBundleWithVersions(const Corvane::Testing::TempFolder& folder, const std::string& relative,
                                    const std::string& bundleVersion, const std::string& shortVersion);

} // namespace ScannerTest

namespace Corvane::UpdateManager {
// Readable keys in test failures.
inline void PrintTo(const ProductKey& key, std::ostream* out) { *out << "(" << key.id << ", " << key.type << ")"; }
} // namespace Corvane::UpdateManager
