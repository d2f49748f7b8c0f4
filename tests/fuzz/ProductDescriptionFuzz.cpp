// The product description reader on a JSON answer: the root and each of its members are offered as a
// product element, as the resources answer's reader does.
#include "tests/fuzz/FuzzSandbox.h"
#include "updatemanager/src/ProductInfo.h"
#include "updatemanager/src/ResourcesApi.h"

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

// The deepest nesting of objects and arrays outside strings; answers deeper than the reader allows are
// refused before parsing, as the resources fetch does.
int nestingDepth(const std::string& json)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : json)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            deepest = std::max(deepest, ++depth);
        else if (c == '}' || c == ']')
            --depth;
    }
    return deepest;
}

void offer(const boost::property_tree::ptree& element)
{
    Corvane::UpdateManager::ProductInfo record;
    record.scanned.id = "SKU1";
    record.scanned.type = "soft";
    Corvane::UpdateManager::AddResourceServerInfo(record, element);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzSupport::FuzzSandbox::get();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (nestingDepth(text) > Corvane::UpdateManager::MaxResourcesAnswerDepth)
        return -1;
    boost::property_tree::ptree tree;
    try
    {
        std::istringstream in(text);
        boost::property_tree::read_json(in, tree);
    }
    catch (const boost::property_tree::json_parser_error&)
    {
        return 0;
    }
    offer(tree);
    for (const auto& child : tree)
    {
        offer(child.second);
        for (const auto& grandchild : child.second)
            offer(grandchild.second);
    }
    return 0;
}
