#pragma once

#include <array>
#include <string_view>

// The categories of the log. Always name a category through these constants: the log gives every text it
// has not seen its own threshold, so a misspelt literal would silently log under a category of its own.
namespace Corvane::LogCategory {

inline constexpr std::string_view UpdateManager = "update_manager";
inline constexpr std::string_view Download = "download";
inline constexpr std::string_view Install = "install";
inline constexpr std::string_view Web = "web";
inline constexpr std::string_view Init = "init";
inline constexpr std::string_view Description = "description";
inline constexpr std::string_view Timing = "timing";

// Every category above, for settings that name them all.
inline constexpr std::array<std::string_view, 7> All = {UpdateManager, Download, Install, Web, Init, Description, Timing};

} // namespace Corvane::LogCategory
