#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace Corvane::Tools {

// Writes a property tree as indented JSON text that the updater's JSON reader gives back unchanged. A node
// whose children all have empty names is an array, any other node with children an object, and a node
// without children a string. Strings keep their UTF-8 bytes as they are (boost's own writer turns every byte
// above 127 into a separate escape); quotes, backslashes and control characters are escaped.
class JsonWriter
{
public:
    // The whole tree as a JSON text ending with a newline. The top node is always an object.
    static std::string document(const boost::property_tree::ptree& tree);
    // One node as JSON, its lines after the first indented by `indent` levels.
    static std::string value(const boost::property_tree::ptree& node, int indent);
    // `text` as a quoted JSON string.
    static std::string quoted(const std::string& text);
};

} // namespace Corvane::Tools
