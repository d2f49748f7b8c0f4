#include "updatemanager/src/install/InstallerType.h"

#include "updatemanager/src/model/JsonFile.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace Corvane::UpdateManager {

std::string InstallerType(const std::string& file)
{
    std::string type = boost::filesystem::path(file).extension().string();
    try
    {
        // The JSON file reader's limits keep a deeply nested confirm file from exhausting the stack.
        boost::property_tree::ptree confirm;
        ReadJsonFile(file + ".confirm", confirm);
        const auto extension = confirm.get_optional<std::string>("extension");
        if (extension && !extension->empty())
            type = *extension;
    }
    catch (const boost::property_tree::ptree_error&)
    {
        // A missing or malformed confirm file leaves the file name's extension in force.
    }
    return type;
}

} // namespace Corvane::UpdateManager
