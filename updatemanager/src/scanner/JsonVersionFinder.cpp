#include "updatemanager/src/scanner/JsonVersionFinder.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "updatemanager/src/JsonFile.h"

#include <boost/property_tree/exceptions.hpp>

#include <sstream>

namespace Corvane::UpdateManager {

bool JsonVersionFinder::FindVersion(std::string& version, bool& itemExists) const
{
    if (!ItemExists(itemExists))
        return false;

    auto& log = Corvane::CSingleton<Corvane::CLog>::getInstance();
    std::string found;
    try
    {
        boost::property_tree::ptree tree;
        ReadJsonFile(GetPath(), tree);
        found = tree.get<std::string>("version");
    }
    catch (const boost::property_tree::ptree_error& e)
    {
        if (log.isEnabled("update_manager", Corvane::LogLevel::Warning))
        {
            std::ostringstream message;
            message << "Bad json syntax in file '" << GetPath() << "': " << e.what();
            log.write("update_manager", Corvane::LogLevel::Warning, message);
        }
        return false;
    }

    version = found;
    if (version.empty())
        return false;
    if (log.isEnabled("update_manager", Corvane::LogLevel::Debug))
    {
        std::ostringstream message;
        message << "JsonVersion: Found version " << version << " for item " << GetPath();
        log.write("update_manager", Corvane::LogLevel::Debug, message);
    }
    return true;
}

} // namespace Corvane::UpdateManager
