/*
 * Records each path it is asked to open and blocks the caller while the gate is held. Callers and
 * waiting tests share one condition variable, so every change wakes all of them.
 */
#include "tests/common/GatedOpenService.h"

namespace Corvane::Testing {

int GatedOpenService::openAndWait(const std::string& path)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The path is recorded before the wait, so waitForCalls also counts blocked calls.
    paths.push_back(path);
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
    return 0;
}

void GatedOpenService::hold()
{
    std::lock_guard<std::mutex> lock(mutex);
    held = true;
}

void GatedOpenService::release()
{
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    changed.notify_all();
}

void GatedOpenService::waitForCalls(std::size_t count)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return paths.size() >= count; });
}

std::vector<std::string> GatedOpenService::opened()
{
    std::lock_guard<std::mutex> lock(mutex);
    return paths;
}

} // namespace Corvane::Testing
