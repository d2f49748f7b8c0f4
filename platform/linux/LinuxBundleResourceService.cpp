/*
 * Finds resource files by joining a folder and a plain file name. The location step builds the
 * path and checks its form without looking at the disk; the resource step builds on it and also
 * requires a regular file there. The folder is worked out anew on each call, so no state is kept.
 */
#include "platform/BundleResourceService.h"
#include "platform/linux/ExecutableFolder.h"
#include "platform/linux/RuntimeSetting.h"

#include <sys/stat.h>

#ifndef UPDATER_BUNDLE_RESOURCES_DIR
#define UPDATER_BUNDLE_RESOURCES_DIR ""
#endif

namespace Corvane::Platform {
namespace {

// The bundle's resources are the files of one folder: the setting BUNDLE_RESOURCES_DIR, by default the
// folder "Resources" beside the executable.
class LinuxBundleResourceService final : public BundleResourceService
{
public:
    std::optional<std::string> resourcePath(const std::string& name, std::size_t bufferSize) override
    {
        const std::optional<std::string> path = resourceLocation(name, bufferSize);
        struct stat info{};
        // stat follows links, so a link to a regular file counts, while a folder does not.
        if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return path;
    }

    std::optional<std::string> resourceLocation(const std::string& name, std::size_t bufferSize) override
    {
        std::string folder = runtimeSetting("BUNDLE_RESOURCES_DIR", UPDATER_BUNDLE_RESOURCES_DIR);
        if (folder.empty())
            folder = runningExecutableFolder() + "/Resources";
        const std::string path = folder + "/" + name;
        // The extra byte is for the terminating zero: a path of 20 bytes needs a bufferSize of at
        // least 21.
        if (name.empty() || name.find('/') != std::string::npos || path.size() + 1 > bufferSize)
            return std::nullopt;
        return path;
    }
};

} // namespace

std::unique_ptr<BundleResourceService> BundleResourceService::createDefault()
{
    return std::make_unique<LinuxBundleResourceService>();
}

} // namespace Corvane::Platform
