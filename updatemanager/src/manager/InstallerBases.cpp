/*
 * Keeps a copy of a product's last installed installer and a block map of it, as the base from
 * which a later differential download can take bytes. A download gets the place for its new map
 * from `incomingMap`. After the install, `keep` copies the installer in and then takes over that
 * map or makes one from the bytes, and `find` later hands out both paths. `folderOf` stands before
 * all of these, and its empty answer means that there is no base. The object holds nothing but the
 * root path: the rest of the state is on disk, so the order of steps in `keep` matters.
 */
#include "updatemanager/src/manager/InstallerBases.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/blockmap/BlockMap.h"
#include "updatemanager/src/blockmap/ContentChunker.h"
#include "updatemanager/src/install/QuotedPath.h"
#include "updatemanager/src/manager/DownloadFolder.h"
#include "updatemanager/src/model/PlainFileName.h"
#include "updatemanager/src/model/PrivateFile.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Corvane::UpdateManager {

namespace {

constexpr std::string_view category = LogCategory::Install;

bool isFile(const std::string& path, struct stat* info = nullptr)
{
    // `lstat` does not follow a link, so a link to a regular file counts as no file.
    struct stat found = {};
    const bool file = ::lstat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode);
    if (info != nullptr)
        *info = found;
    return file;
}

// Copies all of `from` into `to` (both open); false on a read or write error.
bool copyAll(int from, int to, std::uint64_t size)
{
    std::uint64_t done = 0;
    while (done < size)
    {
        // With a null offset each call goes on where the last one stopped in `from`. A call asks
        // for at most 1 GiB, so a 3 GiB installer takes at least three.
        const ssize_t sent = ::sendfile(to, from, nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                                size - done, 1u << 30)));
        if (sent < 0 && errno == EINTR)
            continue;
        // Zero means that the source ended before `size` bytes, as when it shrank meanwhile;
        // without this the loop would not end.
        if (sent <= 0)
            return false;
        done += static_cast<std::uint64_t>(sent);
    }
    return true;
}

} // namespace

InstallerBases::InstallerBases(std::string root_) : root(std::move(root_)) {}

std::string InstallerBases::folderOf(const ProductKey& key, bool create) const
{
    // Type and id become folder names below the root, so a name that is not plain gives no folder
    // at all.
    if (root.empty() || !IsPlainFileName(key.type) || !IsPlainFileName(key.id))
        return {};
    const std::string folder = root + "/" + key.type + "/" + key.id;
    if (create)
        return PreparePrivateFolder(folder) ? folder : std::string();
    struct stat info = {};
    // Only a folder of this user that no one else can write to is read.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return folder;
}

std::optional<InstallerBases::Base> InstallerBases::find(const ProductKey& key) const
{
    const std::string folder = folderOf(key, false);
    if (folder.empty() || !isFile(folder + "/" + installerName))
        return std::nullopt;
    return Base{folder + "/" + installerName, folder + "/" + mapName};
}

std::string InstallerBases::incomingMap(const ProductKey& key) const
{
    const std::string folder = folderOf(key, true);
    return folder.empty() ? std::string() : folder + "/" + incomingMapName;
}

bool InstallerBases::keep(const ProductKey& key, const std::string& installed) const
{
    struct stat info = {};
    const std::string folder = folderOf(key, true);
    if (folder.empty() || !isFile(installed, &info))
        return false;
    // The old base's map goes first: a base is never left beside a map of another file.
    ::unlink((folder + "/" + mapName).c_str());
    // When this fails, an earlier installer stays whole but has no map any more.
    if (!copyInto(folder, installed))
        return false;
    // The map is settled after the copy, as `makeMap` reads the kept installer. Its failure does
    // not change the result: a base may stand without a map.
    if (!takeIncomingMap(folder, static_cast<std::uint64_t>(info.st_size)))
        makeMap(folder);
    logLine(category, LogLevel::Info, "Kept ", QuotedPath(installed), " as the base of the next update of ", key.id);
    return true;
}

bool InstallerBases::copyInto(const std::string& folder, const std::string& installed) const
{
    // Made in the same folder, so that the rename stays on one file system and replaces the old
    // installer in one step.
    std::string temporary = folder + "/.installer-XXXXXX";
    const Platform::UniqueDescriptor to(::mkostemp(temporary.data(), O_CLOEXEC));
    // A link found in the installer's place makes the open fail.
    const Platform::UniqueDescriptor from(::open(installed.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info = {};
    const bool copied = to.get() >= 0 && from.get() >= 0 && ::fstat(from.get(), &info) == 0 &&
                        copyAll(from.get(), to.get(), static_cast<std::uint64_t>(info.st_size));
    if (copied && std::rename(temporary.c_str(), (folder + "/" + installerName).c_str()) == 0)
        return true;
    logLine(category, LogLevel::Warning, "The installer ", QuotedPath(installed),
            " cannot be kept as the base of the next update: ", std::strerror(errno));
    if (to.get() >= 0)
        ::unlink(temporary.c_str());
    return false;
}

bool InstallerBases::takeIncomingMap(const std::string& folder, std::uint64_t size) const
{
    // A regular file found here is either renamed to the base's map or removed, so that it does
    // not wait for a later base.
    const std::string incoming = folder + "/" + incomingMapName;
    if (!isFile(incoming))
        return false;
    std::ifstream in(incoming, std::ios::binary);
    const std::string encoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    const std::optional<BlockMap> map = BlockMap::decode(encoded, why);
    // A map of another file (a download that was not installed) is of no use.
    if (map && map->fileSize == size && std::rename(incoming.c_str(), (folder + "/" + mapName).c_str()) == 0)
        return true;
    ::unlink(incoming.c_str());
    return false;
}

void InstallerBases::makeMap(const std::string& folder) const
{
    // Made now, while the installer's bytes are fresh in memory, rather than at the next update.
    std::string why;
    const std::optional<BlockMap> map = MapOfFile(folder + "/" + installerName, why);
    if (!map)
        return;
    if (!ReplacePrivateFile(folder + "/" + mapName, map->encode(), why))
        logLine(category, LogLevel::Warning, "No block map kept beside the base in ", QuotedPath(folder), ": ", why);
}

} // namespace Corvane::UpdateManager
