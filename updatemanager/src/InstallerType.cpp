/*
 * Decides how an installer file is to be treated: by its own extension, dot included, unless a
 * JSON file beside it, named with ".confirm" added, gives another one.
 */
#include "updatemanager/src/InstallerType.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>

namespace Corvane::UpdateManager {

std::string InstallerType(const std::string& file)
{
    std::string type = boost::filesystem::path(file).extension().string();
    std::ifstream in(file + ".confirm", std::ios::binary);
    if (!in.is_open())
        return type;
    try
    {
        boost::property_tree::ptree confirm;
        boost::property_tree::read_json(in, confirm);
        const auto extension = confirm.get_optional<std::string>("extension");
        // "setup.bin" whose confirm file says ".zip" counts as ".zip"; a missing or empty value
        // changes nothing.
        if (extension && !extension->empty())
            type = *extension;
    }
    catch (const boost::property_tree::ptree_error&)
    {
        // A malformed confirm file leaves the file name's extension in force.
    }
    return type;
}

} // namespace Corvane::UpdateManager
