/*
 * Turns a property tree into indented JSON text by recursion. The members function writes the
 * brackets and separators of a node and calls value for each child, which either quotes a
 * childless node or goes back into members one level deeper. No state is kept between calls.
 */
#include "tools/json/JsonWriter.h"

#include <cstdio>

namespace Corvane::Tools {

namespace {

using boost::property_tree::ptree;

std::string spaces(int indent)
{
    return std::string(static_cast<std::size_t>(indent) * 2, ' ');
}

// One named child is enough to make the node an object. A childless node passes as well, which is
// why value tests for that first.
bool isArray(const ptree& node)
{
    for (const auto& child : node)
        if (!child.first.empty())
            return false;
    return true;
}

std::string members(const ptree& node, int indent, bool array)
{
    std::string text(array ? "[" : "{");
    bool first = true;
    for (const auto& [name, child] : node)
    {
        text += first ? "\n" : ",\n";
        first = false;
        text += spaces(indent + 1);
        if (!array)
            text += JsonWriter::quoted(name) + ": ";
        text += JsonWriter::value(child, indent + 1);
    }
    // Without children the closing bracket follows the opening one directly, so an empty tree is
    // written as {} and a newline.
    if (!first)
        text += "\n" + spaces(indent);
    return text + (array ? "]" : "}");
}

} // namespace

std::string JsonWriter::document(const ptree& tree)
{
    return members(tree, 0, false) + "\n";
}

std::string JsonWriter::value(const ptree& node, int indent)
{
    if (node.empty())
        return quoted(node.data());
    return members(node, indent, isArray(node));
}

std::string JsonWriter::quoted(const std::string& text)
{
    std::string out("\"");
    for (const char c : text)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Without the cast, bytes above 127 would be negative where char is signed and would
            // be escaped like control characters.
            if (static_cast<unsigned char>(c) < 0x20)
            {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            }
            else
                out += c;
        }
    }
    return out + "\"";
}

} // namespace Corvane::Tools
