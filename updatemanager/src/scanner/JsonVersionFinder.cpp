/*
 * Reads an installed item's version from the JSON file at the finder's path. The existence check
 * is inherited, so a missing file is no error and logs nothing.
 */
#include "updatemanager/src/scanner/JsonVersionFinder.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/model/JsonFile.h"

#include <boost/property_tree/exceptions.hpp>

#include <sstream>

namespace Corvane::UpdateManager {

bool JsonVersionFinder::FindVersion(std::string& version, bool& itemExists) const
{
    if (!ItemExists(itemExists))
        return false;

    // Read into a local first, so that `version` keeps its old value when the read throws.
    std::string found;
    try
    {
        boost::property_tree::ptree tree;
        ReadJsonFile(GetPath(), tree);
        found = tree.get<std::string>("version");
    }
    catch (const boost::property_tree::ptree_error& e)
    {
        // ptree_error is the base of both the parser's errors and the one for a missing "version"
        // member, so either ends here with the same warning. An empty "version" fails below
        // without one.
        Corvane::logLine(Corvane::LogCategory::UpdateManager, Corvane::LogLevel::Warning, "Bad json syntax in file '",
                         GetPath(), "': ", e.what());
        return false;
    }

    version = found;
    if (version.empty())
        return false;
    Corvane::logLine(Corvane::LogCategory::UpdateManager, Corvane::LogLevel::Debug, "JsonVersion: Found version ",
                     version, " for item ", GetPath());
    return true;
}

} // namespace Corvane::UpdateManager
