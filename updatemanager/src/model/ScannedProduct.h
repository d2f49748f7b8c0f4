#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// What is known locally about a product (from the scanner or from the caller).
struct ScannedProduct
{
    std::string id;
    std::string type;
    std::string name;
    std::string installedVersion;
    std::vector<std::string> uninstallers;
    bool hasUninstaller = false;
    std::string uninstallerMinVersion;
    std::uint64_t uninstallerIndex = 0;
    std::string extractFolder;
    bool getResources = true;
    bool macArmPatchNeeded = false;
    boost::property_tree::ptree properties;
    std::string prefsPath;
};

} // namespace Corvane::UpdateManager
