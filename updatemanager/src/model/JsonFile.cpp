#include "updatemanager/src/model/JsonFile.h"

#include "updatemanager/src/model/JsonNesting.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <fstream>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

using boost::property_tree::json_parser::json_parser_error;

} // namespace

void ReadJsonFile(const std::string& path, boost::property_tree::ptree& tree)
{
    // Only a regular file: opening a pipe or a device could block for ever.
    boost::system::error_code error;
    const auto status = boost::filesystem::status(path, error);
    if (error || !boost::filesystem::is_regular_file(status))
        throw json_parser_error("cannot open file", path, 0);
    const std::uintmax_t size = boost::filesystem::file_size(path, error);
    if (error)
        throw json_parser_error("cannot open file", path, 0);
    if (size > maxJsonFileSize)
        throw json_parser_error("file too large", path, 0);

    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in)
        throw json_parser_error("cannot open file", path, 0);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // The file may have grown since its size was asked, so the limit is applied again to the bytes
    // in memory.
    if (text.size() > maxJsonFileSize)
        throw json_parser_error("file too large", path, 0);
    // The count stops just past its limit: a depth of 128 passes, and 129 is the largest answer
    // possible here.
    if (JsonNestingDepth(text, maxJsonDepth) > maxJsonDepth)
        throw json_parser_error("nesting too deep", path, 0);

    std::istringstream stream(text);
    try
    {
        boost::property_tree::read_json(stream, tree);
    }
    catch (const json_parser_error& e)
    {
        // The stream reader knows no file name: give the error the file's own.
        throw json_parser_error(e.message(), path, e.line());
    }
}

} // namespace Corvane::UpdateManager
