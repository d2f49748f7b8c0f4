#pragma once

#include "updatemanager/src/model/FileLock.h"
#include "updatemanager/src/model/InstallerComponent.h"
#include "updatemanager/src/model/ProductStatus.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// The part of a product record that the install thread works on. `status` and `installProgress` are read
// by the message thread while the install thread writes them, so they are atomic; the other fields belong
// to whichever thread holds the installer.
class Installer
{
public:
    Installer() = default;
    Installer(const Installer& other) { *this = other; }
    Installer& operator=(const Installer& other);
    virtual ~Installer() = default;

    bool initialised = false;
    std::string id;
    std::string type;
    std::string url;
    std::string checksum;
    std::string installerFile;
    std::string uninstallerPath;
    // The release this installer installs: the described version when its install was launched. The
    // product's installed version once that install has completed, whatever the description says by then.
    std::string version;
    std::int64_t presentBytes = 0;
    std::atomic<ProductStatus> status{ProductStatus::Error};
    std::string errorText;
    // Set when a silent install failed and the checked installer was opened for the user to install by
    // hand instead: the update is not installed, and `handedToUserPath` is the file the user was given
    // (kept after the run). Written by the install thread before it sets the final `status`.
    std::atomic<bool> handedToUser{false};
    std::string handedToUserPath;
    bool silent = false;
    std::string runArguments;
    std::string unpackFolder;
    std::atomic<double> installProgress{-1.0};
    std::vector<InstallerComponent> components;
    std::string selectedComponent;
    std::vector<std::string> availableVersions;

    // The expected size of the file at `url`, taken together with `url` and `checksum`.
    std::uint64_t size = 0;
    // How the installer was downloaded, decided when the download was launched; it is installed the same
    // way. Undecided for an installer that was never downloaded by this program.
    enum class Mode
    {
        Undecided,
        SingleFile,
        Components
    };
    Mode mode = Mode::Undecided;

    // Locks on downloaded files that their download took and that this process keeps until their install
    // has ended, so that no other updater sharing the download folder rewrites or deletes them in between.
    // They belong to whichever thread holds the installer; a copy of the record carries none.
    std::vector<std::shared_ptr<FileLock>> fileLocks;
    bool HoldsFileLock(const std::string& path) const;
    // Lets go of the lock on `path` (before this process downloads or deletes the file itself).
    void ReleaseFileLock(const std::string& path);
};

} // namespace Corvane::UpdateManager
