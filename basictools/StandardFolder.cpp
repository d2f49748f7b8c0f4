/*
 * Looks up a folder text by number in a fixed table and expands a leading "~" from the
 * environment.
 */
#include "basictools/StandardFolder.h"

#include <array>
#include <cstdlib>

namespace Corvane {

bool getStandardFolder(int index, std::string& folder)
{
    // Positions follow the StandardFolder values. Entries 1 and 2 are empty, so their lookup
    // succeeds with an empty folder.
    static constexpr std::array<const char*, 8> table = {
        "/Library/", "", "", "~/Desktop/", "~/Downloads/", "~/", "/", "~/Documents/",
    };
    if (index < 0 || static_cast<std::size_t>(index) >= table.size())
        return false;
    std::string text = table[static_cast<std::size_t>(index)];
    if (!text.empty() && text[0] == '~')
    {
        if (const char* home = std::getenv("HOME"))
            text.replace(0, 1, home);
    }
    folder = text;
    return true;
}

} // namespace Corvane
