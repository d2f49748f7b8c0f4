#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

namespace Corvane::UpdateManager {

// The version of an application bundle, read from its "Contents/Info.plist".
class FileVersionFinder : public VersionFinder
{
public:
    // `path` is used as given (folder macros already expanded).
    explicit FileVersionFinder(std::string path);

    bool FindVersion(std::string& version, bool& itemExists) const override;

    const std::string& GetPath() const { return path; }

protected:
    // Sets `itemExists` to whether any entry exists at `path` and returns it; a failing status query
    // counts as no entry.
    bool ItemExists(bool& itemExists) const;

private:
    std::string path;
};

} // namespace Corvane::UpdateManager
