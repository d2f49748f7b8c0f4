#include "updatemanager/src/install/InstallLock.h"

#include "updatemanager/src/install/QuotedPath.h"

#include <stdexcept>

namespace Corvane::UpdateManager {

InstallLock::InstallLock(const Installer& installer, const std::string& file)
{
    if (installer.HoldsFileLock(file))
        return;
    // A missing file, or one that cannot be locked for another reason, is left to the install to report.
    if (own.Acquire(file, false) == FileLock::Result::Busy)
        throw std::runtime_error(QuotedPath(file) + " is in use by another process");
}

} // namespace Corvane::UpdateManager
