#include "platform/DownloadFolderService.h"
#include "platform/linux/RuntimeSetting.h"

namespace Corvane::Platform {
namespace {

// Setting DOWNLOAD_DIR, so that runs of the real program (tests, demos) can keep their downloads apart.
class LinuxDownloadFolderService final : public DownloadFolderService
{
public:
    std::string downloadFolder() override
    {
        std::string folder = runtimeSetting("DOWNLOAD_DIR", UPDATER_DOWNLOAD_DIR);
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
};

} // namespace

std::unique_ptr<DownloadFolderService> DownloadFolderService::createDefault()
{
    return std::make_unique<LinuxDownloadFolderService>();
}

} // namespace Corvane::Platform
