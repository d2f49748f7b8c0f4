#pragma once

#include "updatemanager/src/model/ScannedProduct.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include <boost/property_tree/ptree.hpp>

namespace Corvane::UpdateManager {

// Builds the finder of one rule object ({"file": path}, {"json": path} or {"regkey": [texts]}; only its
// first member counts) and appends it to `set`. Paths get the product's placeholders, then the folder
// macros. An unknown kind or a bad "regkey" argument adds nothing and logs a warning.
void AddRule(VersionFinderSet& set, const boost::property_tree::ptree& rule, const ScannedProduct& product);

} // namespace Corvane::UpdateManager
