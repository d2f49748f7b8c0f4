#pragma once

#include "platform/DownloadFolderService.h"

#include <string>
#include <utility>

namespace Corvane::Testing {

// The download folder of one test, in place of the system's.
class FakeDownloadFolder : public Platform::DownloadFolderService
{
public:
    explicit FakeDownloadFolder(std::string folder_) : folder(std::move(folder_)) {}
    std::string downloadFolder() override { return folder; }

private:
    std::string folder;
};

} // namespace Corvane::Testing
