#pragma once

#include "updatemanager/src/model/ReleaseSignatureText.h"

#include <cstdint>
#include <string>

namespace Corvane::UpdateManager {

// A component as the installer handles it. `state` uses the ProductStatus numbering (0, 1, 2, 8, 11, 16).
struct InstallerComponent
{
    std::string url;
    std::string checksum;
    std::string localFile;
    std::int32_t state = 0;
    std::string installedVersion;
    std::string latestVersion; // "unused" and "force" have a meaning for the install thread
    bool infoInSharedFolder = false;
    std::string identifier;
    std::string selectionKey;
    std::string furtherText;
    // The component's signed statement, as its description carried it.
    ReleaseSignatureText signature;
};

} // namespace Corvane::UpdateManager
