#pragma once

#include "updatemanager/src/model/FileLock.h"
#include "updatemanager/src/model/Installer.h"

#include <string>

namespace Corvane::UpdateManager {

// The lock an install holds on its downloaded file for as long as it runs: the one the installer carries
// since the file's download ended, or else one taken now. Another updater sharing the download folder
// then neither rewrites nor deletes the file meanwhile, and one that is downloading it holds it already:
// the constructor then throws std::runtime_error and nothing is installed.
class InstallLock
{
public:
    InstallLock(const Installer& installer, const std::string& file);

private:
    FileLock own;
};

} // namespace Corvane::UpdateManager
