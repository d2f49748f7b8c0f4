#pragma once

#include "updatemanager/src/model/ProductKey.h"

#include <cstdint>

namespace Corvane::UpdateManager {

// An entry of the download queue: the product and the launch flags it was queued with. The front entry
// downloads; the others wait.
struct QueuedDownload
{
    ProductKey key;
    std::int32_t flags = 0;
};

} // namespace Corvane::UpdateManager
