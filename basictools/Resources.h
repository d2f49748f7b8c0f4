#pragma once

#include <string>

namespace Corvane {

// Process-wide program paths (use through CSingleton<Resources>).
class Resources
{
public:
    Resources();
    virtual ~Resources() = default;

    const std::string& getProgramDataPath() const { return programDataPath; }
    const std::string& getProductName() const { return productName; }

    // Logs an error when the folder was never defined, and returns it (possibly empty).
    const std::string& getResourcesFolder() const;

    // The product name derived from an executable path: its last element cut before its last ".".
    static std::string productNameFromPath(const std::string& executablePath);

private:
    std::string programDataPath;
    std::string productName;
    std::string resourcesFolder;
};

} // namespace Corvane
