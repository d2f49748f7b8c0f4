/*
 * Asks a product's finders one after another until one reports a version, and tells the caller
 * whether an item was seen on the way.
 */
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

namespace Corvane::UpdateManager {

void VersionFinderSet::Add(std::unique_ptr<VersionFinder> finder)
{
    if (finder)
        finders.push_back(std::move(finder));
}

bool VersionFinderSet::FindVersion(std::string& version, bool& itemExists) const
{
    itemExists = false;
    version = "unknown";
    for (const auto& finder : finders)
    {
        bool exists = false;
        // The finders share `version`, so text left by one that returns false stays and replaces
        // "unknown".
        const bool found = finder->FindVersion(version, exists);
        if (exists)
            itemExists = true;
        if (found)
            return true;
    }
    if (!itemExists)
        version = "not_installed";
    Corvane::logLine(Corvane::LogCategory::UpdateManager, Corvane::LogLevel::Debug,
                     "VersionFinderSet: Didn't find any version number.");
    return false;
}

} // namespace Corvane::UpdateManager
