#pragma once

#include "updatemanager/src/model/Installer.h"

#include <string>

namespace Corvane::UpdateManager {

// Extracts the ZIP archive `archive` into the installer's `unpackFolder`, or into the archive's own folder
// when that is empty, keeping the folder structure. False when the archive cannot be opened or is damaged,
// or when an entry would land outside the destination (a name with "..", an absolute name, a link that
// points out of it): such an archive is refused before anything is written.
bool ExtractArchive(const Installer& installer, const std::string& archive);

} // namespace Corvane::UpdateManager
