/*
 * Keeps the parts of a registry rule and answers every search with "no item", so such rules are
 * accepted here but find nothing.
 */
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"

namespace Corvane::UpdateManager {

RegKeyVersionFinder::RegKeyVersionFinder(const std::wstring& key, std::wstring second_, std::wstring third_)
    : second(std::move(second_)), third(std::move(third_))
{
    // Either separator counts, whichever comes last: "A\B/C" gives the key path "A\B" and the
    // value name "C". A separator at the end leaves the value name empty.
    const std::size_t separator = key.find_last_of(L"/\\");
    if (separator == std::wstring::npos)
    {
        keyPath = key;
        valueName = key;
    }
    else
    {
        keyPath = key.substr(0, separator);
        valueName = key.substr(separator + 1);
    }
}

bool RegKeyVersionFinder::FindVersion(std::string& /*version*/, bool& itemExists) const
{
    itemExists = false;
    return false;
}

} // namespace Corvane::UpdateManager
