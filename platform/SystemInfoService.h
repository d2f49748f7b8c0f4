#pragma once

#include <memory>
#include <optional>
#include <string>

namespace Corvane::Platform {

struct OperatingSystemVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Questions about the running system and the running executable image.
class SystemInfoService
{
public:
    virtual ~SystemInfoService() = default;

    // The operating-system version, when the system answers the question.
    virtual std::optional<OperatingSystemVersion> operatingSystemVersion() = 0;

    // Path of the loaded image (executable or shared library) that holds `address`, as the dynamic loader
    // reports it (it may be relative); nullopt when the loader cannot tell.
    virtual std::optional<std::string> imagePathContaining(const void* address) = 0;

    static std::unique_ptr<SystemInfoService> createDefault();
};

} // namespace Corvane::Platform
