#pragma once

#include "updatemanager/src/model/Installer.h"

#include <string>

namespace Corvane::UpdateManager {

// The ".confirm" file beside a verified download: a JSON object with the members "size", "checksum" and
// "extension" (all strings), written in the property tree's pretty JSON form.

// Writes `file` + ".confirm" (an empty `file` means the installer's `installerFile`). An empty `checksum`
// is computed from the file, an empty `extension` taken from its name. The file is written under a fresh
// name beside it and renamed into place, so that a link at its name is replaced and never followed. Throws
// the JSON writer's error when the confirm file cannot be written.
void WriteConfirm(const Installer& installer, const std::string& checksum, const std::string& extension,
                  const std::string& file);

// True when `file` is not empty and its size equals the size recorded in `confirmFile`; otherwise the
// confirm file is deleted and the result is false.
bool ReadConfirm(const std::string& file, const std::string& confirmFile);

} // namespace Corvane::UpdateManager
