#pragma once

#include <cstdint>
#include <string>

namespace Corvane::UpdateManager {

enum class ProductStatus : std::int32_t
{
    Unknown = 0,
    UpToDate = 1,
    UpdateNeeded = 2,
    WaitingForOtherDownloads = 3,
    DownloadInProgress = 4,
    DownloadPaused = 5,
    DownloadInterrupted = 6,
    DownloadError = 7,
    InstallerAvailable = 8,
    InstallerStart = 9,
    InstallInProgress = 10,
    InstallComplete = 11,
    InstallError = 12,
    UninstallerStart = 13,
    UninstallInProgress = 14,
    UninstallComplete = 15,
    Error = 16,
};

// The log text of a status; "<error state unknown>" for values outside the enumeration.
std::string StatusName(ProductStatus status);

} // namespace Corvane::UpdateManager
