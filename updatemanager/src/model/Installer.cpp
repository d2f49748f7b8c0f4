#include "updatemanager/src/model/Installer.h"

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
    presentBytes = other.presentBytes;
    status.store(other.status.load());
    errorText = other.errorText;
    silent = other.silent;
    runArguments = other.runArguments;
    unpackFolder = other.unpackFolder;
    installProgress.store(other.installProgress.load());
    components = other.components;
    selectedComponent = other.selectedComponent;
    availableVersions = other.availableVersions;
    size = other.size;
    mode = other.mode;
    return *this;
}

} // namespace Corvane::UpdateManager
