#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Replaces the folder macros "<data>", "<user>", "<pf86>" and "<pf64>" by their standard folders (which end
// in "/", so a path writes the next name right after the macro). Other bracketed tokens stay; inserted
// text is not scanned again.
std::string ExpandFolderMacros(const std::string& text);

} // namespace Corvane::UpdateManager
