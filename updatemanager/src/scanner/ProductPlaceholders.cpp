#include "updatemanager/src/scanner/ProductPlaceholders.h"

#include <optional>

namespace Corvane::UpdateManager {
namespace {

std::optional<std::string> valueFor(const std::string& name, const ScannedProduct& product)
{
    if (name == "name")
        return product.name;
    if (name == "sku" || name == "product_id")
        return product.id;
    if (name == "type")
        return product.type;
    if (product.properties.count(name) == 1)
        return product.properties.find(name)->second.data();
    return std::nullopt;
}

} // namespace

std::string ExpandProductPlaceholders(const std::string& text, const ScannedProduct& product)
{
    std::string result = text;
    std::size_t open = result.find('<');
    while (open != std::string::npos)
    {
        const std::size_t close = result.find('>', open + 1);
        if (close == std::string::npos)
            break;
        if (const auto value = valueFor(result.substr(open + 1, close - open - 1), product))
        {
            result.replace(open, close - open + 1, *value);
            open = result.find('<', open + value->size());
        }
        else
            open = result.find('<', close + 1);
    }
    return result;
}

} // namespace Corvane::UpdateManager
