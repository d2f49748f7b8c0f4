#pragma once

#include <memory>
#include <string>

namespace Corvane::Platform {

// Attaching and detaching disk images with the system's disk-image and unmount tools.
class DiskImageService
{
public:
    virtual ~DiskImageService() = default;

    // The folder under which the system mounts volumes ("/Volumes").
    virtual std::string volumesRoot() = 0;

    // Full path of the disk-image tool, as `attach` runs it.
    virtual std::string attachToolPath() = 0;

    // Runs the disk-image tool with "attach", `image`, "-mountpoint", `mountPoint` and waits for it.
    // Returns the raw wait status (0 when the tool exited with 0), or -1 when it could not be started.
    virtual int attach(const std::string& image, const std::string& mountPoint) = 0;

    // Full path of the unmount tool, as `detach` runs it.
    virtual std::string detachToolPath() = 0;

    // Runs the unmount tool with "-f" and `mountPoint` (forced unmount) and waits for it; result as `attach`.
    virtual int detach(const std::string& mountPoint) = 0;

    static std::unique_ptr<DiskImageService> createDefault();
};

} // namespace Corvane::Platform
