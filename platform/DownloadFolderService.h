#pragma once

#include <memory>
#include <string>

namespace Corvane::Platform {

// Where the update manager downloads installers and component files ("/tmp/Corvane" on the real system).
class DownloadFolderService
{
public:
    virtual ~DownloadFolderService() = default;

    virtual std::string downloadFolder() = 0;

    static std::unique_ptr<DownloadFolderService> createDefault();
};

} // namespace Corvane::Platform
