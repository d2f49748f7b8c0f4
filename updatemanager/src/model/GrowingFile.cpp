/*
 * Shares a writer's progress with its readers as one State behind a mutex. Writer calls change it
 * under the lock and notify after letting go, so that a woken reader does not run into a mutex
 * still held. Readers get a copy, which may be out of date as soon as it is returned.
 */
#include "updatemanager/src/model/GrowingFile.h"

#include <algorithm>

namespace Corvane::UpdateManager {

void GrowingFile::restart(std::uint64_t kept)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++current.generation;
        // With 500 bytes available, restart(800) keeps 500. `available` then falls to the same
        // value, so that no reader takes bytes about to be rewritten.
        current.kept = std::min(kept, current.available);
        current.available = current.kept;
        current.ended = false;
        current.abandoned = false;
    }
    changed.notify_all();
}

void GrowingFile::grew(std::uint64_t available)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // A smaller or late report cannot take back bytes already announced.
        current.available = std::max(current.available, available);
    }
    changed.notify_all();
}

void GrowingFile::ended(std::uint64_t size)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        current.available = size;
        current.ended = true;
    }
    changed.notify_all();
}

void GrowingFile::abandon()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        current.abandoned = true;
    }
    changed.notify_all();
}

GrowingFile::State GrowingFile::state() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return current;
}

GrowingFile::State GrowingFile::waitFor(std::uint64_t end, std::uint64_t generation,
                                        std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping too, so bytes already there return at once. A
    // timeout returns the state like any other end, so the caller must look at its fields.
    changed.wait_for(lock, timeout, [&] {
        return current.generation != generation || current.available >= end || current.ended || current.abandoned;
    });
    return current;
}

void GrowingFile::wakeReaders() const
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
    }
    changed.notify_all();
}

} // namespace Corvane::UpdateManager
