#pragma once

#include <atomic>
#include <memory>

namespace Corvane::Platform {

// Holds the process-wide implementation of one platform service interface.
//
// Each service interface `I` declares `static std::unique_ptr<I> createDefault();`, defined next to this
// machine's stand-in. `get()` answers the override installed by a test (through `ScopedService`) or, by
// default, the stand-in created on first use.
template <class I>
class PlatformService
{
public:
    static I& get()
    {
        if (I* o = override_().load(std::memory_order_acquire))
            return *o;
        static std::unique_ptr<I> standIn = I::createDefault();
        return *standIn;
    }

    // Installs `replacement` (not owned; null restores the stand-in) and returns the previous override.
    static I* replace(I* replacement) { return override_().exchange(replacement, std::memory_order_acq_rel); }

private:
    static std::atomic<I*>& override_()
    {
        static std::atomic<I*> slot{nullptr};
        return slot;
    }
};

// Installs a fake implementation of service `I` for the lifetime of this object.
template <class I>
class ScopedService
{
public:
    explicit ScopedService(I& fake) : previous(PlatformService<I>::replace(&fake)) {}
    ~ScopedService() { PlatformService<I>::replace(previous); }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    I* previous;
};

} // namespace Corvane::Platform
