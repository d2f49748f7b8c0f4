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

    // Where the resource file `name` lies or would lie, whatever is there (nothing, a folder, a link): for a
    // resource whose mere presence matters. nullopt when no such path can be formed.
    virtual std::optional<std::string> resourceLocation(const std::string& name, std::size_t bufferSize) = 0;

    static std::unique_ptr<BundleResourceService> createDefault();
};

} // namespace Corvane::Platform
