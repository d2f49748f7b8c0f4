/*
 * Copies a product record field by field and manages the file locks it holds. The copy constructor
 * runs the same assignment, so a new field must be added there or both kinds of copy miss it. The
 * locks, the streamed unpack and the differential source are not assigned.
 */
#include "updatemanager/src/model/Installer.h"

#include <algorithm>

namespace Corvane::UpdateManager {

Installer& Installer::operator=(const Installer& other)
{
    if (this == &other)
        return *this;
    initialised = other.initialised;
    id = other.id;
    type = other.type;
    url = other.url;
    checksum = other.checksum;
    installerFile = other.installerFile;
    uninstallerPath = other.uninstallerPath;
    version = other.version;
    presentBytes = other.presentBytes;
    // std::atomic has no copy assignment, hence the load and store. The record as a whole is not
    // copied atomically.
    status.store(other.status.load());
    errorText = other.errorText;
    failure = other.failure;
    handedToUser.store(other.handedToUser.load());
    handedToUserPath = other.handedToUserPath;
    silent = other.silent;
    runArguments = other.runArguments;
    unpackFolder = other.unpackFolder;
    installProgress.store(other.installProgress.load());
    components = other.components;
    selectedComponent = other.selectedComponent;
    availableVersions = other.availableVersions;
    notOffered = other.notOffered;
    size = other.size;
    mode = other.mode;
    keys = other.keys;
    productSku = other.productSku;
    productId = other.productId;
    signedItem = other.signedItem;
    signature = other.signature;
    newerThan = other.newerThan;
    return *this;
}

bool Installer::HoldsFileLock(const std::string& path) const
{
    // Paths are compared as text, so another spelling of the same file does not match.
    return std::any_of(fileLocks.begin(), fileLocks.end(), [&path](const std::shared_ptr<FileLock>& lock) {
        return lock->IsHeld() && lock->GetPath() == path;
    });
}

void Installer::ReleaseFileLock(const std::string& path)
{
    // Erasing drops only this record's share: the lock itself ends when the last shared_ptr to it
    // goes and FileLock's destructor runs.
    fileLocks.erase(std::remove_if(fileLocks.begin(), fileLocks.end(),
                                   [&path](const std::shared_ptr<FileLock>& lock) { return lock->GetPath() == path; }),
                    fileLocks.end());
}

} // namespace Corvane::UpdateManager
