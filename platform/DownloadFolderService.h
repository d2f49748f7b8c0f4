#pragma once

#include <memory>
#include <string>

namespace Corvane::Platform {

// Where the update manager downloads installers and component files.
class DownloadFolderService
{
public:
    virtual ~DownloadFolderService() = default;

    // The folder that all users of the machine share ("/tmp/Corvane" on the real system).
    virtual std::string downloadFolder() = 0;

    // A folder of the running user alone, used when the shared one cannot be used (another user made it
    // first): "Library/Caches/Corvane/Downloads" in the user's home folder. Empty when there is none.
    virtual std::string privateDownloadFolder() = 0;

    // A folder of the running user alone for the installers kept as the bases of differential downloads:
    // "Library/Caches/Corvane/Bases" in the user's home folder, beside the private download folder. Empty
    // when there is none.
    virtual std::string baseFolder()
    {
        const std::string own = privateDownloadFolder();
        const std::size_t slash = own.rfind('/');
        return slash == std::string::npos || slash == 0 ? std::string() : own.substr(0, slash) + "/Bases";
    }

    static std::unique_ptr<DownloadFolderService> createDefault();
};

} // namespace Corvane::Platform
