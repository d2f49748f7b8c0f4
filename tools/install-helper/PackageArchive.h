#pragma once

#include <string>

namespace Corvane::InstallHelper {

// This machine's stand-in for an installer package: a ZIP archive whose entries are installed under a
// root folder that stands in for the system's root.
class PackageArchive
{
public:
    explicit PackageArchive(std::string archivePath) : path(std::move(archivePath)) {}

    // Unpacks every entry under `root`. The whole archive is checked first: when an entry's name is
    // absolute, holds a ".." element or a backslash, or a link entry leads outside `root`, nothing is
    // written. While writing, a folder that leads outside `root` through an existing link, or an existing
    // link in a file's place, stops the install. False, with the reason in `error`, on any failure.
    bool installUnder(const std::string& root, std::string& error) const;

private:
    std::string path;
};

} // namespace Corvane::InstallHelper
