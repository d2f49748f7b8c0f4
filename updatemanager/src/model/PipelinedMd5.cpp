/*
 * Gathers bytes in one buffer while a worker thread digests another, and swaps the two when the
 * first is full. `busy` tells who owns `handed` and `digest`: the worker while it is set, the
 * caller otherwise. Whatever reads or resets the digest therefore calls drain() first.
 */
#include "updatemanager/src/model/PipelinedMd5.h"

#include <algorithm>
#include <cstring>

namespace Corvane::UpdateManager {

// The thread starts here and uses the other members at once, so `worker` must stay the last one
// declared.
PipelinedMd5::PipelinedMd5() : filling(BlockSize), handed(BlockSize), worker([this] { run(); }) {}

PipelinedMd5::~PipelinedMd5()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !busy; });
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void PipelinedMd5::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        changed.wait(lock, [this] { return busy || stopping; });
        // Woken without a block, the thread was told to stop.
        if (!busy)
            return;
        // The caller touches neither the handed block nor the digest until `busy` is cleared.
        lock.unlock();
        digest.update(handed.data(), handedSize);
        lock.lock();
        busy = false;
        changed.notify_all();
    }
}

void PipelinedMd5::handOver()
{
    if (filled == 0)
        return;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !busy; });
        // Swapping exchanges the vectors' storage without copying the block, and both keep their
        // full size.
        filling.swap(handed);
        handedSize = filled;
        busy = true;
    }
    changed.notify_all();
    filled = 0;
}

void PipelinedMd5::drain()
{
    handOver();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !busy; });
}

void PipelinedMd5::restart()
{
    drain();
    digest.restart();
    fed = 0;
}

void PipelinedMd5::update(const char* bytes, std::size_t size)
{
    fed += static_cast<std::int64_t>(size);
    while (size > 0)
    {
        const std::size_t taken = std::min(size, filling.size() - filled);
        std::memcpy(filling.data() + filled, bytes, taken);
        filled += taken;
        bytes += taken;
        size -= taken;
        if (filled == filling.size())
            handOver();
    }
}

bool PipelinedMd5::updateFromFile(const std::string& path, std::int64_t length)
{
    // Bytes still in the buffers come before the file's, so they must be digested first.
    drain();
    const std::int64_t before = digest.count();
    const bool complete = digest.updateFromFile(path, length);
    // Counts what was really read, also when the file was too short.
    fed += digest.count() - before;
    return complete;
}

std::string PipelinedMd5::hex()
{
    drain();
    return digest.hex();
}

} // namespace Corvane::UpdateManager
