#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

#include <memory>
#include <vector>

namespace Corvane::UpdateManager {

// A product's finders in rule order; the first one that reports a version decides.
class VersionFinderSet : public VersionFinder
{
public:
    // Leaves in `version` the version found, "unknown" when some item exists but no finder wrote a version,
    // "not_installed" when no item exists, or the empty text a finder wrote when it read an unusable one.
    bool FindVersion(std::string& version, bool& itemExists) const override;

    void Add(std::unique_ptr<VersionFinder> finder);
    std::size_t Size() const { return finders.size(); }
    const VersionFinder& At(std::size_t index) const { return *finders.at(index); }

private:
    std::vector<std::unique_ptr<VersionFinder>> finders;
};

} // namespace Corvane::UpdateManager
