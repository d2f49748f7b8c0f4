#include "platform/DownloadFolderService.h"
#include "platform/linux/RuntimeSetting.h"

#include <cstdlib>

namespace Corvane::Platform {
namespace {

std::string WithoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Setting DOWNLOAD_DIR, so that runs of the real program (tests, demos) can keep their downloads apart. The
// private folder mirrors the user's caches folder of the real system, "$HOME/Library/Caches", beside the
// logs' "$HOME/Library/Logs": "$HOME/Library/Caches/Corvane/Downloads" (none without an absolute HOME).
class LinuxDownloadFolderService final : public DownloadFolderService
{
public:
    std::string downloadFolder() override
    {
        return WithoutTrailingSlashes(runtimeSetting("DOWNLOAD_DIR", UPDATER_DOWNLOAD_DIR));
    }

    std::string privateDownloadFolder() override
    {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return {};
        const std::string folder = WithoutTrailingSlashes(home);
        return (folder == "/" ? "" : folder) + "/Library/Caches/Corvane/Downloads";
    }
};

} // namespace

std::unique_ptr<DownloadFolderService> DownloadFolderService::createDefault()
{
    return std::make_unique<LinuxDownloadFolderService>();
}

} // namespace Corvane::Platform
