#include "updatemanager/src/scanner/JsonFile.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <fstream>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

using boost::property_tree::json_parser::json_parser_error;

// Depth of the deepest array or object, brackets inside strings not counted; stops counting once
// `limit` is passed. Malformed text is left to the parser.
std::size_t nestingDepth(const std::string& text, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > deepest)
            {
                deepest = depth;
                if (deepest > limit)
                    break;
            }
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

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
    if (text.size() > maxJsonFileSize)
        throw json_parser_error("file too large", path, 0);
    if (nestingDepth(text, maxJsonDepth) > maxJsonDepth)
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
