#pragma once

#include <algorithm>
#include <string_view>

namespace Corvane::UpdateManager {

// Whether `name` (a component's kind from the resources server, which names its ".info" file) is a plain
// file name that stays in the folder it is joined to: not empty, not "." or "..", no "/" or "\", and no NUL
// or other control character. Checked by the description reader and again where the path is made.
inline bool IsPlainFileName(std::string_view name)
{
    constexpr std::size_t longest = 200;
    if (name.empty() || name.size() > longest || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
    });
}

} // namespace Corvane::UpdateManager
