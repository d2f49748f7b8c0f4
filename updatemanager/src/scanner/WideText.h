#pragma once

#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// The wide-character form of a UTF-8 text; nothing when the bytes are not valid UTF-8 (truncated or
// overlong sequences, surrogates, code points above U+10FFFF).
std::optional<std::wstring> WideFromUtf8(const std::string& text);

} // namespace Corvane::UpdateManager
