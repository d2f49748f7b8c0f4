#pragma once

#include <cstdint>

namespace Corvane::UpdateManager {

// The bits of LaunchDownload's flags.
namespace LaunchFlags {
// Cancel first (delete what was downloaded), then download whatever the status.
inline constexpr std::int32_t Restart = 1;
// Leave the download queue out of this call.
inline constexpr std::int32_t Unqueued = 2;
// In queue mode, put the product at the front, pausing the product that was downloading.
inline constexpr std::int32_t Priority = 4;
} // namespace LaunchFlags

} // namespace Corvane::UpdateManager
