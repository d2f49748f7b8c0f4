#pragma once

#include "updatemanager/src/model/ProductKey.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// The installers kept as the bases of differential downloads: for each product the installer of the release
// installed last, in a folder of this user alone (ROOT/TYPE/ID, each level mode 0700, checked as the download
// folder is), with the new release's block map beside it when its download read one. A new base replaces
// the old one; a base is only ever read, and every byte taken from it is checked against a map, so a base
// damaged or changed on disk costs a full download, never a wrong file.
class InstallerBases
{
public:
    static constexpr const char* installerName = "installer";
    static constexpr const char* mapName = "installer.blockmap";
    // Where a download puts the map of the installer it makes, for `keep` to take along.
    static constexpr const char* incomingMapName = "incoming.blockmap";

    // `root` empty: no bases at all.
    explicit InstallerBases(std::string root);

    struct Base
    {
        std::string installer;
        std::string map; // may be missing on disk
    };
    // The base of `key`, when one is kept.
    std::optional<Base> find(const ProductKey& key) const;

    // Where a download of `key` puts its new map; empty when the product's folder cannot be used.
    std::string incomingMap(const ProductKey& key) const;

    // Copies `installed` (an installer just installed) as the new base of `key`, with the incoming map when
    // it describes it, else with a map made from its bytes. False, with a log line, when it could not; the old
    // base is then gone or whole.
    bool keep(const ProductKey& key, const std::string& installed) const;

private:
    // The product's folder (made when `create`); empty when its names are not plain or it cannot be used.
    std::string folderOf(const ProductKey& key, bool create) const;
    bool copyInto(const std::string& folder, const std::string& installed) const;
    // Takes the incoming map as the base's when it describes a file of `size` bytes; false when none was taken.
    bool takeIncomingMap(const std::string& folder, std::uint64_t size) const;
    // Makes the base's map from its bytes.
    void makeMap(const std::string& folder) const;

    std::string root;
};

} // namespace Corvane::UpdateManager
