#pragma once

#include "updatemanager/src/scanner/FileVersionFinder.h"

namespace Corvane::UpdateManager {

// The "version" member of a JSON file.
class JsonVersionFinder : public FileVersionFinder
{
public:
    using FileVersionFinder::FileVersionFinder;

    bool FindVersion(std::string& version, bool& itemExists) const override;
};

} // namespace Corvane::UpdateManager
