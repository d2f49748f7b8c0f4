/*
 * Judges the raw name as well as its elements, because splitting drops a leading slash and would
 * make "/etc/x" look relative.
 */
#include "updatemanager/src/archive/EntryName.h"

#include <algorithm>

namespace Corvane::UpdateManager {

bool LegalEntryName(const std::string& name, const std::vector<std::string>& elements)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos
        || (name.size() > 1 && name[1] == ':') || elements.empty())
        return false;
    return std::find(elements.begin(), elements.end(), "..") == elements.end();
}

} // namespace Corvane::UpdateManager
