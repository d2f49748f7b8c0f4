#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace Corvane::Platform {

// Resources of the running application's main bundle.
class BundleResourceService
{
public:
    virtual ~BundleResourceService() = default;

    // The file-system path (POSIX style, UTF-8) of the resource file `name`; nullopt when the bundle has
    // no such resource or its path does not fit in `bufferSize` bytes including the terminating zero.
    virtual std::optional<std::string> resourcePath(const std::string& name, std::size_t bufferSize) = 0;

    static std::unique_ptr<BundleResourceService> createDefault();
};

} // namespace Corvane::Platform
