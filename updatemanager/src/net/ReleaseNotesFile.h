#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Writes a product's release notes (an HTML fragment in UTF-8) as an HTML file named type + "_" + id +
// ".html" in the folder `resourcesFolder` + "temp", behind a fixed style block, with curly quotation marks
// made straight. Returns the file's percent-encoded "file://" URL, or the empty text when nothing was
// written: the folder's parent does not exist, the file cannot be opened, a file-system error (logged), or
// a type or id that would leave the folder (logged).
std::string WriteReleaseNotesFile(const std::string& resourcesFolder, const std::string& type, const std::string& id,
                                  const std::string& notes);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const std::string& text);

} // namespace Corvane::UpdateManager
