#pragma once

#include "updatemanager/src/blockmap/BlockMap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Corvane::UpdateManager {

class EvpDigest;
class HttpTransfer;

// What lets one download be made from an earlier installer: the new installer's block map as the
// description announces it, and the base (the installer of the release installed before) with its map.
// The download keeps the maps it read here, so that a download resumed after a pause or a cut reads
// neither again.
struct DifferentialSource
{
    std::string mapUrl;
    std::uint64_t mapSize = 0;
    std::string mapSha256; // lower-case hexadecimal
    std::string basePath;
    std::string baseMapPath; // the base's map when it was kept (it may be missing: then it is made anew)
    // Where the new installer's map is put once it was read and checked, for its install to keep beside
    // the new base; empty: nowhere.
    std::string keepMapPath;

    // Set by `readMaps`.
    std::shared_ptr<const BlockMap> wanted;
    std::shared_ptr<const BlockMap> base;
    std::uint64_t mapBytesFetched = 0;

    // Reads the new installer's map (fetched through `transfer`, checked against the announced size and
    // SHA-256 and against the installer's `size`) and the base's map, unless they were read already. False,
    // with `why` in a few words, when either cannot be used; `stopped` is asked while the base is read.
    bool readMaps(HttpTransfer& transfer, std::uint64_t size, const std::function<bool()>& stopped,
                  std::string& why);

    // How many chunks the file at `path` holds already as the new map lists them, from its start: each
    // of them is fed to `digest`, in order. 0 when there is no such file.
    std::size_t verifiedPrefix(const std::string& path, EvpDigest& digest) const;

private:
    bool fetchMap(HttpTransfer& transfer, std::string& encoded, std::string& why);
    void keepMap(const std::string& encoded) const;
    bool readBaseMap(const std::function<bool()>& stopped, std::string& why);
};

} // namespace Corvane::UpdateManager
