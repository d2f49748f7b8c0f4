#pragma once

#include "platform/DownloadFolderService.h"

#include <string>
#include <utility>

namespace Corvane::Testing {

// The download folders of one test, in place of the system's: the shared one and, when given, the user's
// own (none by default).
class FakeDownloadFolder : public Platform::DownloadFolderService
{
public:
    explicit FakeDownloadFolder(std::string folder_, std::string own_ = {})
        : folder(std::move(folder_)), own(std::move(own_))
    {
    }
    std::string downloadFolder() override { return folder; }
    std::string privateDownloadFolder() override { return own; }

private:
    std::string folder;
    std::string own;
};

} // namespace Corvane::Testing
