#pragma once

#include <sys/types.h>

#include <string>

namespace Corvane::InstallHelper {

// This machine's stand-in for an installer package: a ZIP archive whose entries are installed under a
// root folder that stands in for the system's root.
class PackageArchive
{
public:
    explicit PackageArchive(std::string archivePath) : path(std::move(archivePath)) {}

    // Unpacks every entry under `root` the way the updater unpacks a ZIP installer (UnpackArchive), for the
    // user `requester` who asked for it. The package is opened once, without following a link or waiting on
    // a FIFO, and used only when it is a regular file in a folder that only `requester` or the administrator
    // can change, and only they can change the file itself: nobody else can have swapped or rewritten it.
    // Its bytes are then copied once into a private file of the helper, and that copy is what is checked and
    // installed. Nothing is written when an entry would land outside the root, through a link or in the way
    // of a folder, is a device file, a FIFO or a socket, or the package holds more than the root's file
    // system takes. The root is used only when no other user can have placed or changed it. False, with the
    // reason in `error`, on any failure; `packageRefused` then tells whether the package itself was refused
    // (it cannot be trusted, or its entries were refused before anything was written) rather than the root,
    // the room or a write failing.
    bool installUnder(const std::string& root, uid_t requester, std::string& error, bool& packageRefused) const;

private:
    std::string path;
};

} // namespace Corvane::InstallHelper
