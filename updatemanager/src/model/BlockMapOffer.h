#pragma once

#include "updatemanager/src/model/ReleaseSignatureText.h"

#include <cstdint>
#include <string>

namespace Corvane::UpdateManager {

// The block map that a description offers beside its installer (its element's "block_map": the map's URL,
// size and SHA-256, and its signed statement when the release is signed). Empty when none is offered.
struct BlockMapOffer
{
    static constexpr const char* key = "block_map";

    std::string url;
    std::uint64_t size = 0;
    std::string sha256; // 64 lower-case hexadecimal digits
    ReleaseSignatureText signature;

    bool offered() const { return !url.empty(); }
};

// The item a block map's statement names: "installer-block-map" for the installer's, and so on.
inline std::string BlockMapItem(const std::string& installerItem)
{
    return installerItem + "-block-map";
}

} // namespace Corvane::UpdateManager
