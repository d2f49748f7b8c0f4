#pragma once

#include <string>

namespace Corvane::UpdateManager {

// The form of an installer file as an extension with its dot (".dmg", ".zip", ...): the "extension" member
// of the file's ".confirm" file when it is a non-empty string, otherwise the file name's own extension.
std::string InstallerType(const std::string& file);

} // namespace Corvane::UpdateManager
