#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Finds out whether one watched item is present on this machine and which version of it is installed.
class VersionFinder
{
public:
    virtual ~VersionFinder() = default;

    // True only when a version was found and written to `version`. `itemExists` tells whether the watched
    // item is present at all, whatever the result.
    virtual bool FindVersion(std::string& version, bool& itemExists) const = 0;
};

} // namespace Corvane::UpdateManager
