/*
 * Parses each answer and collects its "resources" elements as text, then wraps them in one new
 * JSON object.
 */
#include "tools/resources-server/ResourcesMerge.h"

#include "tools/json/JsonWriter.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace Corvane::Tools {

std::string MergeResourcesAnswers(const std::vector<std::string>& answers)
{
    std::string elements;
    for (const std::string& answer : answers)
    {
        boost::property_tree::ptree tree;
        try
        {
            std::istringstream in(answer);
            boost::property_tree::read_json(in, tree);
        }
        catch (const boost::property_tree::json_parser_error&)
        {
            continue;
        }
        const auto resources = tree.get_child_optional("resources");
        // Valid JSON without a "resources" member is passed over like text that does not parse.
        if (!resources)
            continue;
        // `elements` is empty only before the first element, whichever answer that comes from, so
        // commas stay right across skipped answers.
        for (const auto& element : *resources)
            elements += (elements.empty() ? "\n    " : ",\n    ") + JsonWriter::value(element.second, 2);
    }
    return "{\n  \"resources\": [" + elements + (elements.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

} // namespace Corvane::Tools
