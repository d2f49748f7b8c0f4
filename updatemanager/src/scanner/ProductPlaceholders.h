#pragma once

#include "updatemanager/src/model/ScannedProduct.h"

#include <string>

namespace Corvane::UpdateManager {

// Replaces "<name>", "<sku>", "<product_id>", "<type>" and "<member>" (a member of the product's
// properties that is there exactly once) by the product's values. Unknown names stay in place; inserted
// text is not scanned again.
std::string ExpandProductPlaceholders(const std::string& text, const ScannedProduct& product);

} // namespace Corvane::UpdateManager
