#pragma once

#include <string>

namespace Corvane::UpdateManager {

// A path as log lines show it: in double quotes, with every double quote or ampersand inside preceded by
// an ampersand (the stream form of a file-system path).
std::string QuotedPath(const std::string& path);

} // namespace Corvane::UpdateManager
