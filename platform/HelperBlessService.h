#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Corvane::Platform {

// Authorization and installation ("blessing") of a privileged helper tool carried by the application.
class HelperBlessService
{
public:
    // An authorization reference; released when destroyed.
    class Authorization
    {
    public:
        virtual ~Authorization() = default;
    };

    // Flags of copyRight.
    static constexpr std::uint32_t interactionAllowed = 1u;
    static constexpr std::uint32_t extendRights = 2u;
    static constexpr std::uint32_t preAuthorize = 16u;

    virtual ~HelperBlessService() = default;

    // A reference with no rights, the empty environment and default flags; null when refused.
    virtual std::unique_ptr<Authorization> createAuthorization() = 0;

    // Obtains `right` (one item, no value, empty environment) for the reference. With interactionAllowed
    // the system may ask the user for an administrator's approval. False when it was not granted.
    virtual bool copyRight(Authorization& authorization, const std::string& right, std::uint32_t flags) = 0;

    // Installs the helper tool `label` carried by the application as a system launch daemon, which the
    // system starts then and whenever its service is asked for. False when it could not be installed.
    virtual bool blessJob(const std::string& label, Authorization& authorization) = 0;

    static std::unique_ptr<HelperBlessService> createDefault();
};

} // namespace Corvane::Platform
