/*
 * Forwards thread naming and identifier lookup to the platform's ThreadService, which is fetched
 * through PlatformService anew on each call.
 */
#include "basictools/ThreadIdentity.h"

#include "platform/PlatformService.h"
#include "platform/ThreadService.h"

namespace Corvane {

void setCurrentThreadName(const std::string& name)
{
    Platform::PlatformService<Platform::ThreadService>::get().setCurrentThreadName(name);
}

std::uint64_t getCurrentThreadId() { return Platform::PlatformService<Platform::ThreadService>::get().currentThreadId(); }

} // namespace Corvane
