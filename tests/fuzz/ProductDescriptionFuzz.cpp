// The product description reader on a JSON answer: the root and each of its members are offered as a
// product element, as the resources answer's reader does.
#include "tests/fuzz/FuzzSandbox.h"
#include "updatemanager/src/model/JsonNesting.h"
#include "updatemanager/src/model/ProductInfo.h"
#include "updatemanager/src/net/ResourcesApi.h"

#include <boost/property_tree/json_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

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
    // Answers deeper than the reader allows are refused before parsing, as the resources fetch does.
    if (Corvane::UpdateManager::JsonNestingDepth(text, Corvane::UpdateManager::MaxResourcesAnswerDepth) >
        Corvane::UpdateManager::MaxResourcesAnswerDepth)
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
