#include "platform/DiskImageService.h"
#include "platform/linux/ProgramRunner.h"
#include "platform/linux/RuntimeSetting.h"

namespace Corvane::Platform {
namespace {

// This machine has no disk images: the stand-in tools named by the settings DISK_IMAGE_TOOL and
// UNMOUNT_TOOL unpack an image (a folder tree packed in one file) at the mount point and remove it again.
// VOLUMES_ROOT stands in for "/Volumes".
class LinuxDiskImageService final : public DiskImageService
{
public:
    std::string volumesRoot() override { return runtimeSetting("VOLUMES_ROOT", UPDATER_VOLUMES_ROOT); }

    std::string attachToolPath() override
    {
        return runtimeSetting("DISK_IMAGE_TOOL", UPDATER_DISK_IMAGE_TOOL);
    }

    int attach(const std::string& image, const std::string& mountPoint) override
    {
        return runProgramAndWait(attachToolPath(), {"attach", image, "-mountpoint", mountPoint});
    }

    std::string detachToolPath() override { return runtimeSetting("UNMOUNT_TOOL", UPDATER_UNMOUNT_TOOL); }

    int detach(const std::string& mountPoint) override
    {
        return runProgramAndWait(detachToolPath(), {"-f", mountPoint});
    }
};

} // namespace

std::unique_ptr<DiskImageService> DiskImageService::createDefault()
{
    return std::make_unique<LinuxDiskImageService>();
}

} // namespace Corvane::Platform
