/*
 * Fills a product's own values into text through the shared bracket scanner, with valueFor() as
 * its lookup.
 */
#include "updatemanager/src/scanner/ProductPlaceholders.h"

#include "updatemanager/src/scanner/BracketedTokens.h"

#include <optional>

namespace Corvane::UpdateManager {
namespace {

std::optional<std::string> valueFor(const std::string& name, const ScannedProduct& product)
{
    // The fixed names are tested first, so a property called "name", "sku", "product_id" or "type"
    // never replaces the product's own field.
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
    return ReplaceBracketedTokens(
        text, [&](const std::string& name) { return valueFor(name, product); }, UnknownToken::AfterClosing);
}

} // namespace Corvane::UpdateManager
