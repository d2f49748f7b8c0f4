#include "updatemanager/src/install/InstallTarget.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/DiskImage.h"
#include "updatemanager/src/install/FileWithExtension.h"
#include "updatemanager/src/install/InstallerRunner.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

namespace Corvane::UpdateManager {

InstallTarget::InstallTarget(const std::string& file, const std::string& content, const std::string& type)
    : target(file), helperTarget(content), folder(boost::filesystem::path(content).parent_path().string())
{
    if (type != ".dmg")
        return;
    const std::string candidate = ChooseMountPoint(MountPointBase());
    if (MountImage(content, candidate))
    {
        mountPoint = candidate;
        mounted = true;
        folder = candidate;
        target = FindFileWithExtension(candidate, "pkg");
        helperTarget = target;
    }
    else
    {
        logLine(LogCategory::Install, LogLevel::Info, QuotedPath(candidate),
                " has not been mounted. Opening the dmg so that the user can install anyway.");
    }
}

InstallTarget::~InstallTarget() { release(); }

bool InstallTarget::run(bool silent, bool verified) const
{
    if (!silent)
        return RunInstaller(target, false);
    if (!MayHandToHelper(helperTarget, folder, verified, target))
        return false;
    return RunInstaller(helperTarget, true);
}

void InstallTarget::release()
{
    if (!mounted)
        return;
    mounted = false;
    boost::system::error_code ec;
    if (boost::filesystem::exists(mountPoint, ec))
        UnmountImage(mountPoint);
}

} // namespace Corvane::UpdateManager
