#pragma once

#include "updatemanager/src/model/FileLock.h"
#include "updatemanager/src/model/InstallerComponent.h"
#include "updatemanager/src/model/ProductStatus.h"
#include "updatemanager/src/model/ReleaseSignatureText.h"
#include "updatemanager/src/model/UpdateFailure.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

class StreamedUnpack;
struct DifferentialSource;
class UpdateKeys;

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
    // Why the last install did not install the update, set where it failed (empty after a success).
    // Written by the install thread before it sets the final `status`.
    UpdateFailure failure;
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

    // Set while the described release is not offered to this installation (a rollout that leaves it out):
    // the installer counts as up to date, and nothing of the release is downloaded or installed.
    bool notOffered = false;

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

    // The keys that releases are checked against; null when none are configured (nothing is
    // signature-checked). Handed over by the manager with every install.
    std::shared_ptr<const UpdateKeys> keys;
    // What a signature of the installer must name, taken with `version` when the install is launched: the
    // description's SKU and id, the item it is signed as ("installer" or "arm-installer"), and the signed
    // statement the description carried.
    std::string productSku;
    std::string productId;
    std::string signedItem;
    ReleaseSignatureText signature;
    // With trusted keys, the version that `version` must be newer than to be installed (the installed
    // product's, or the last one this updater installed); empty when none is known.
    std::string newerThan;

    // Locks on downloaded files that their download took and that this process keeps until their install
    // has ended, so that no other updater sharing the download folder rewrites or deletes them in between.
    // They belong to whichever thread holds the installer; a copy of the record carries none.
    std::vector<std::shared_ptr<FileLock>> fileLocks;
    bool HoldsFileLock(const std::string& path) const;
    // The unpack that follows the installer's download, when it is a ZIP archive (StreamedUnpack): its
    // install takes what it staged. Held like the locks: a copy of the record carries none.
    std::shared_ptr<StreamedUnpack> streamed;
    // What lets the installer's download be made from the product's base (DifferentialSource), kept while
    // the same installer is downloaded again after a pause or a cut, so that its maps are read once. Held
    // like the locks: a copy of the record carries none.
    std::shared_ptr<DifferentialSource> differential;
    // Lets go of the lock on `path` (before this process downloads or deletes the file itself).
    void ReleaseFileLock(const std::string& path);
};

} // namespace Corvane::UpdateManager
