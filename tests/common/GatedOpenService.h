#pragma once

#include "platform/OpenFileService.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane::Testing {

// An open service that records the paths and, while `hold` is set, keeps each caller waiting until
// `release` (for holding the install thread busy).
class GatedOpenService : public Platform::OpenFileService
{
public:
    std::string toolPath() override { return "gated-open"; }
    int openAndWait(const std::string& path) override;

    void hold();
    void release();
    // Waits until `count` calls have started.
    void waitForCalls(std::size_t count);
    std::vector<std::string> opened();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    std::vector<std::string> paths;
};

} // namespace Corvane::Testing
