#pragma once

#include "updatemanager/src/model/ReleaseSignatureText.h"

#include <cstdint>
#include <string>

namespace Corvane::UpdateManager {

// One component of a release, as the resources server describes it.
struct ComponentDescription
{
    std::string selectionKey; // matched against the component argument of LaunchDownload
    std::string url;
    std::string checksum;
    std::string version;
    std::string furtherText;
    std::string identifier; // base name of the component's ".info" file; selects it for install
    std::uint64_t size = 0;
    ReleaseSignatureText signature;
};

} // namespace Corvane::UpdateManager
