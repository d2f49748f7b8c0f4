#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// Where the scan goes on after a "<...>" token that `lookup` does not know.
enum class UnknownToken
{
    AfterOpening, // one character after its "<": a "<" inside the token may start a known one
    AfterClosing, // after its ">"
};

// Replaces each "<name>" of `text` by lookup(name) when that gives a value; a "<" without a later ">"
// ends the scan. Inserted values are not scanned again.
std::string ReplaceBracketedTokens(const std::string& text,
                                   const std::function<std::optional<std::string>(const std::string& name)>& lookup,
                                   UnknownToken unknown);

} // namespace Corvane::UpdateManager
