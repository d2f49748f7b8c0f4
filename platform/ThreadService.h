#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Corvane::Platform {

// Naming and identifying the calling thread for the system's debugging tools.
class ThreadService
{
public:
    virtual ~ThreadService() = default;

    // The calling thread's 64-bit system identifier.
    virtual std::uint64_t currentThreadId() = 0;

    // Names the calling thread; returns false when the system refused the name.
    virtual bool setCurrentThreadName(const std::string& name) = 0;

    static std::unique_ptr<ThreadService> createDefault();
};

} // namespace Corvane::Platform
