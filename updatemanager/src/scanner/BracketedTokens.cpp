/*
 * Scans text from left to right for bracketed names and lets the caller's `lookup` decide which of
 * them to replace.
 */
#include "updatemanager/src/scanner/BracketedTokens.h"

namespace Corvane::UpdateManager {

std::string ReplaceBracketedTokens(const std::string& text,
                                   const std::function<std::optional<std::string>(const std::string& name)>& lookup,
                                   UnknownToken unknown)
{
    std::string result = text;
    std::size_t open = result.find('<');
    while (open != std::string::npos)
    {
        // The name runs to the nearest ">": in "<x<user>" it is "x<user". If that is unknown,
        // AfterOpening goes on to find "<user>", while AfterClosing passes over it.
        const std::size_t close = result.find('>', open + 1);
        if (close == std::string::npos)
            break;
        if (const auto value = lookup(result.substr(open + 1, close - open - 1)))
        {
            result.replace(open, close - open + 1, *value);
            open = result.find('<', open + value->size());
        }
        else
            open = result.find('<', unknown == UnknownToken::AfterOpening ? open + 1 : close + 1);
    }
    return result;
}

} // namespace Corvane::UpdateManager
