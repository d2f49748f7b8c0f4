#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

namespace Corvane::UpdateManager {

// A registry value. This platform has no registry: the finder keeps its arguments and never reports an
// item.
class RegKeyVersionFinder : public VersionFinder
{
public:
    // `key` is split at its last "/" or "\": the part before is the key path, the part after the value
    // name; without a separator both are the whole text. `second` and `third` are kept unchanged.
    RegKeyVersionFinder(const std::wstring& key, std::wstring second, std::wstring third);

    bool FindVersion(std::string& version, bool& itemExists) const override;

    const std::wstring& GetKeyPath() const { return keyPath; }
    const std::wstring& GetValueName() const { return valueName; }
    const std::wstring& GetSecond() const { return second; }
    const std::wstring& GetThird() const { return third; }

private:
    std::wstring keyPath;
    std::wstring valueName;
    std::wstring second;
    std::wstring third;
    // The value's text as a registry lookup would leave it; never filled on this platform.
    std::string text;
};

} // namespace Corvane::UpdateManager
