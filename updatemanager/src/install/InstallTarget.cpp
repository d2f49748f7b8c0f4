#include "updatemanager/src/install/InstallTarget.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "updatemanager/src/install/DiskImage.h"
#include "updatemanager/src/install/FileWithExtension.h"
#include "updatemanager/src/install/InstallerRunner.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

namespace Corvane::UpdateManager {

InstallTarget::InstallTarget(const std::string& file, const std::string& type)
    : target(file), folder(boost::filesystem::path(file).parent_path().string())
{
    if (type != ".dmg")
        return;
    const std::string candidate = ChooseMountPoint(MountPointBase());
    if (MountImage(file, candidate))
    {
        mountPoint = candidate;
        mounted = true;
        folder = candidate;
        target = FindFileWithExtension(candidate, "pkg");
    }
    else
    {
        CSingleton<CLog>::getInstance().log(
            LogCategory::Install, LogLevel::Info,
            QuotedPath(candidate) + " has not been mounted. Opening the dmg so that the user can install anyway.");
    }
}

InstallTarget::~InstallTarget() { release(); }

bool InstallTarget::run(bool silent, bool verified) const
{
    if (silent && !MayHandToHelper(target, folder, verified))
        return false;
    return RunInstaller(target, silent);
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
