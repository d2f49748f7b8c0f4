/*
 * Finds the user information between the scheme and the first "/", "?" or "#", and masks what
 * follows its first colon.
 */
#include "updatemanager/src/net/LoggedUrl.h"

namespace Corvane::UpdateManager {

std::string LoggedUrl(const std::string& url)
{
    std::size_t authorityStart = url.find("://");
    authorityStart = authorityStart == std::string::npos ? 0 : authorityStart + 3;
    std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();
    const std::size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < authorityStart)
        return url;
    const std::size_t colon = url.find(':', authorityStart);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

} // namespace Corvane::UpdateManager
