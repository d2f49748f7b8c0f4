#pragma once

#include <string>

namespace Corvane::UpdateManager {

// The first regular file directly inside `folder`, in listing order, whose path ends in "." + `extension`;
// empty when there is none. Symbolic links are not regular files here: a link inside a mounted image never
// leads the install elsewhere.
std::string FindFileWithExtension(const std::string& folder, const std::string& extension);

} // namespace Corvane::UpdateManager
