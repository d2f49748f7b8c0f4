#include "platform/ThreadService.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Corvane::Platform {
namespace {

// Kernel thread id and pthread names stand in for the system's thread identifier and thread names.
class LinuxThreadService final : public ThreadService
{
public:
    std::uint64_t currentThreadId() override { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

    bool setCurrentThreadName(const std::string& name) override
    {
        // The kernel keeps at most 15 bytes of a thread name; cut at a UTF-8 character boundary.
        std::string shortName = name.substr(0, 15);
        while (!shortName.empty() && shortName.size() < name.size()
               && (static_cast<unsigned char>(name[shortName.size()]) & 0xC0) == 0x80)
            shortName.pop_back();
        return ::pthread_setname_np(::pthread_self(), shortName.c_str()) == 0;
    }
};

} // namespace

std::unique_ptr<ThreadService> ThreadService::createDefault() { return std::make_unique<LinuxThreadService>(); }

} // namespace Corvane::Platform
