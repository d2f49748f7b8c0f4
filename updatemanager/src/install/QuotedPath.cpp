/*
 * Streams the path through Boost's quoting path inserter, so a&b comes out as "a&&b", quotes
 * included.
 */
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem/path.hpp>

#include <sstream>

namespace Corvane::UpdateManager {

std::string QuotedPath(const std::string& path)
{
    std::ostringstream s;
    s << boost::filesystem::path(path);
    return s.str();
}

} // namespace Corvane::UpdateManager
