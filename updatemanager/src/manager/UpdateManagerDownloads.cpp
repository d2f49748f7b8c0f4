// Downloads and the download queue: launching, stopping and cancelling a product's download.
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/ComponentMode.h"
#include "updatemanager/src/install/ExpectedRelease.h"
#include "updatemanager/src/install/InstallerType.h"
#include "updatemanager/src/install/QuotedPath.h"
#include "updatemanager/src/install/StreamedUnpack.h"
#include "updatemanager/src/manager/DownloadFolder.h"
#include "updatemanager/src/manager/UpdateManager.h"
#include "updatemanager/src/model/DiskRoom.h"
#include "updatemanager/src/model/FileLock.h"
#include "updatemanager/src/model/RoomShortage.h"
#include "updatemanager/src/net/BackgroundDownloader.h"
#include "updatemanager/src/net/DifferentialSource.h"
#include "updatemanager/src/signing/UpdateKeys.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::UpdateManager;

// The statuses from which a download may begin, go on or be tried again. `InstallerAvailable` is
// not among them: a finished download is fetched again only by a restart.
bool MayStartDownload(ProductStatus status)
{
    return status == ProductStatus::UpdateNeeded || status == ProductStatus::WaitingForOtherDownloads ||
           status == ProductStatus::DownloadPaused || status == ProductStatus::DownloadInterrupted ||
           status == ProductStatus::DownloadError;
}

// Zero stands for an empty path, a missing file, something other than a regular file and a size
// that cannot be read: there is nothing to resume from.
std::int64_t SizeOnDisk(const std::string& path)
{
    boost::system::error_code ec;
    if (path.empty() || !boost::filesystem::is_regular_file(path, ec))
        return 0;
    const std::uintmax_t size = boost::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

} // namespace

bool UpdateManager::IsQueued(const ProductKey& key) const
{
    return std::any_of(downloadQueue.begin(), downloadQueue.end(),
                       [&key](const QueuedDownload& entry) { return entry.key == key; });
}

bool UpdateManager::UnpacksOutOfPlace(ProductInfo& record)
{
    // An archive is unpacked where it lands, which is where the product is: in the user's own folder it
    // would update nothing. Installers that are opened from anywhere (disk images) go there well.
    const bool unpacksWhereItLands = !InComponentMode(record.installer) && record.scanned.extractFolder.empty() &&
                                     InstallerType(record.installer.installerFile) == ".zip";
    // Both conditions must hold. With the shared folder refused, a ".zip" without an extract
    // folder of its own is turned down, while a ".dmg" goes on. In component mode this check does
    // not apply.
    if (sharedFolderRefusal.empty() || !unpacksWhereItLands)
        return false;
    logLine(category, LogLevel::Error, "Can't download ", record.scanned.name,
            ": its archive is unpacked where it lands, and the product's folder cannot be used");
    record.failure = {UpdateFailure::Code::DownloadFolder,
                      sharedFolderRefusal + ", so the update cannot be installed where the product is"};
    return true;
}

// Works through refusals, the queue, the folder check and the clean-up of an earlier attempt
// before it hands over to one of the two launch functions. True means started or waiting in the
// queue; a caller that must know which reads the status.
bool UpdateManager::LaunchDownload(const ProductKey& key, std::int32_t flags, const std::string& componentId,
                                   const std::string& componentSelection)
{
    const auto found = products.find(key);
    if (found == products.end())
    {
        logLine(category, LogLevel::Error, "Could not find product info for ", key.id, " while launching download");
        return false;
    }
    ProductInfo& record = found->second;
    Installer& installer = record.installer;
    const ScannedProduct& scanned = record.scanned;
    const bool restart = (flags & LaunchFlags::Restart) != 0;
    // Comes before `EvaluateStatus`, because a held installer must not be written or have its
    // status derived anew here.
    if (IsHeld(key))
    {
        logLine(category, LogLevel::Warning, " Attempt to launch download for ", scanned.name, " (", scanned.type, "/",
                scanned.id, ") while its installer is being installed");
        return false;
    }
    // The checks below act on the status, so it is derived again first from the installed and the
    // latest version.
    EvaluateStatus(installer, scanned.installedVersion, record.latestVersion);
    // Not even a restart downloads a release that is not offered to this installation.
    if (installer.notOffered)
    {
        logLine(category, LogLevel::Warning, " Attempt to launch download for ", scanned.name, " (", scanned.type, "/",
                scanned.id, ") but its release ", record.latestVersion, " is not offered to this installation");
        return false;
    }
    if (UnpacksOutOfPlace(record))
        return false;

    // Any other queue mode, or the `Unqueued` flag, goes straight to the download and leaves the
    // queue as it is.
    if (downloadQueueMode == 1 && (flags & LaunchFlags::Unqueued) == 0)
    {
        // The product at the front is stopped but keeps its entry, now in second place. The old
        // entry of `key` is erased before the new one goes in, so the product stands in the queue
        // once: with A, B, C queued, priority for C gives C, A, B. A product that is at the front
        // already needs none of this.
        if ((flags & LaunchFlags::Priority) != 0 && !downloadQueue.empty() && downloadQueue.front().key != key)
        {
            StopDownload(downloadQueue.front().key);
            downloadQueue.erase(std::remove_if(downloadQueue.begin(), downloadQueue.end(),
                                               [&key](const QueuedDownload& entry) { return entry.key == key; }),
                                downloadQueue.end());
            downloadQueue.push_front(QueuedDownload{key, flags});
        }
        else if (!IsQueued(key))
            downloadQueue.push_back(QueuedDownload{key, flags});
        // A product behind the front waits, and this counts as success: `StepQueueAfter` launches
        // it when it reaches the front. A product queued before keeps its place and its first
        // flags, unless priority moved it. The front product itself passes on to the download.
        if (downloadQueue.size() > 1 && downloadQueue.front().key != key)
        {
            SetStatus(installer, ProductStatus::WaitingForOtherDownloads);
            return true;
        }
    }

    // Nothing in the folder is touched, not even an earlier download removed, before it has been checked.
    const std::string folder = installer.installerFile.empty()
                                   ? tempFolder
                                   : boost::filesystem::path(installer.installerFile).parent_path().string();
    std::string folderProblem;
    if (!PrepareDownloadFolder(folder, &folderProblem))
    {
        // The problem found when the manager chose its folder is told in preference to the one met
        // just now.
        record.failure = {UpdateFailure::Code::DownloadFolder,
                          downloadFolderProblem.empty() ? folderProblem : downloadFolderProblem};
        return false;
    }

    // A restart cancels without a queue step: the product keeps its place in the queue.
    if (installer.status.load() == ProductStatus::DownloadError || restart)
        CancelDownloadFiles(key, false);

    // Read after the cancel, which evaluates the status anew: a product that was in
    // `DownloadError` can pass the check below once its files are gone.
    const ProductStatus status = installer.status.load();
    if (!restart && !MayStartDownload(status))
    {
        logLine(category, LogLevel::Warning, " Attempt to launch download for ", scanned.name, " (", scanned.type, "/",
                scanned.id, ") but status is ", StatusName(status));
        return false;
    }

    // In component mode the files are those of the components, so a missing installer name matters
    // only outside it.
    if (installer.installerFile.empty() && !InComponentMode(installer))
    {
        logLine(category, LogLevel::Error, "Can't download ", scanned.name, ": its installer URL names no file");
        return false;
    }
    logLine(category, LogLevel::Info, " Launch download for ", scanned.name, " (", scanned.type, "/", scanned.id, ")");
    // Cleared before the launch functions run, because they may set a failure of their own, such
    // as too little room, which clearing later would wipe out.
    record.failure.clear();
    if (InComponentMode(installer))
        return LaunchComponentDownloads(record);
    return LaunchSingleDownload(record, componentId, componentSelection);
}

bool UpdateManager::LaunchComponentDownloads(ProductInfo& record)
{
    // The states read here decide below which components are still to be fetched.
    ReadComponentInfos(record);
    Installer& installer = record.installer;
    std::vector<BackgroundDownloader::Data> list;
    for (const InstallerComponent& component : installer.components)
    {
        // Up to date, or downloaded already and waiting for its install.
        if (component.state == static_cast<std::int32_t>(ProductStatus::UpToDate) ||
            component.state == static_cast<std::int32_t>(ProductStatus::InstallerAvailable))
            continue;
        // The description supplies the checksum, size and version, and the URL joins the two
        // lists. A component that the description does not name is skipped.
        const auto description =
            std::find_if(record.components.begin(), record.components.end(),
                         [&component](const ComponentDescription& d) { return d.url == component.url; });
        if (description == record.components.end())
            continue;
        // One component without a file name refuses the whole launch. Nothing has been started
        // yet, since the downloads begin together after the loop.
        if (component.localFile.empty())
        {
            logLine(category, LogLevel::Error, "Can't download component ", component.identifier, " of ",
                    record.scanned.name, ": its URL names no file");
            return false;
        }
        // Each item resumes from what its own file holds; the downloader deletes a file whose size differs.
        installer.ReleaseFileLock(component.localFile);
        list.emplace_back(component.url, component.localFile, description->checksum,
                          static_cast<std::int64_t>(description->size), SizeOnDisk(component.localFile),
                          description->version);
    }
    // Also the outcome when every component is up to date or downloaded already, so false here
    // need not mean a broken description.
    if (list.empty())
    {
        logLine(category, LogLevel::Error, "Can't start downloading components for product ", record.scanned.name,
                ": no components to install.'");
        return false;
    }
    // The downloader's sizes are signed. A negative one is raised to zero before the cast, as -1
    // would otherwise turn into the largest 64-bit number and no disk would have room.
    std::vector<PendingFile> files;
    for (const BackgroundDownloader::Data& item : list)
        files.push_back({item.path, static_cast<std::uint64_t>(std::max<std::int64_t>(0, item.size)),
                         static_cast<std::uint64_t>(std::max<std::int64_t>(0, item.downloaded))});
    if (!RoomToDownload(record, files))
        return false;
    // `FailDownloadForRoom` goes by this mode to choose between the whole list and a single file.
    installer.mode = Installer::Mode::Components;
    record.downloader->StartDownloads(list);
    SetStatus(installer, ProductStatus::DownloadInProgress);
    return true;
}

// Without a component id or selection this fetches the product's whole installer, otherwise just
// the one component named. Both ways end in `SingleFile` mode, so the mode alone does not tell
// them apart.
bool UpdateManager::LaunchSingleDownload(ProductInfo& record, const std::string& componentId,
                                         const std::string& componentSelection)
{
    Installer& installer = record.installer;
    if (componentId.empty() && componentSelection.empty())
    {
        // Known before anything is fetched or staged: a disk that cannot even hold the installer.
        if (!RoomToDownload(record, {{installer.installerFile, installer.size,
                                      static_cast<std::uint64_t>(std::max<std::int64_t>(0, installer.presentBytes))}}))
            return false;
        // The URL, its checksum and its size come from the same description.
        installer.ReleaseFileLock(installer.installerFile);
        BackgroundDownloader::Data data(installer.url, installer.installerFile, installer.checksum,
                                        static_cast<std::int64_t>(installer.size), installer.presentBytes, "");
        // Null for an installer that is not a ZIP or cannot be staged; the download then has no
        // follower.
        data.growing = FollowWithUnpack(record);
        const BlockMapOffer& offer = record.installerBlockMap;
        // A source made for the same map, by URL and checksum, is used again when a paused
        // download goes on. A changed offer replaces it, and where there was none it is tried
        // again, since a base may have been kept meanwhile.
        if (!installer.differential || installer.differential->mapUrl != offer.url ||
            installer.differential->mapSha256 != offer.sha256)
            installer.differential = DifferentialFor(ProductKey(record.scanned.id, record.scanned.type), record);
        data.delta = installer.differential;
        record.downloader->StartDownload(data, true);
    }
    else
    {
        // The selection wins when both are given, and the search below then compares
        // `selectionKey` in place of `identifier`.
        const std::string& wanted = componentSelection.empty() ? componentId : componentSelection;
        const auto description =
            std::find_if(record.components.begin(), record.components.end(), [&](const ComponentDescription& d) {
                return componentSelection.empty() ? d.identifier == componentId : d.selectionKey == componentSelection;
            });
        if (description == record.components.end())
        {
            logLine(category, LogLevel::Error, "Component ", wanted, " not found for product ", record.scanned.name);
            return false;
        }
        // The description says what to fetch and the installer's own entry where it goes; the
        // shared URL leads from one to the other.
        const auto component =
            std::find_if(installer.components.begin(), installer.components.end(),
                         [&description](const InstallerComponent& c) { return c.url == description->url; });
        if (component == installer.components.end() || component->localFile.empty())
        {
            logLine(category, LogLevel::Error, "Component ", wanted, " installer not found for product ",
                    record.scanned.name);
            return false;
        }
        installer.ReleaseFileLock(component->localFile);
        record.downloader->StartDownload(BackgroundDownloader::Data(component->url, component->localFile,
                                                                    description->checksum,
                                                                    static_cast<std::int64_t>(description->size),
                                                                    installer.presentBytes, ""),
                                         true);
    }
    installer.mode = Installer::Mode::SingleFile;
    SetStatus(installer, ProductStatus::DownloadInProgress);
    return true;
}

// Compares the room still to be filled with what is free. A file counts at its full size plus one
// byte's worth for its confirmation, less what already lies on disk. Say 900 MB are needed and 300
// MB are there: 600 MB remain to write, and with 500 MB free the update is refused for 100 MB.
bool UpdateManager::RoomToDownload(ProductInfo& record, const std::vector<PendingFile>& files)
{
    if (files.empty())
        return true;
    // The disk is measured once, at the folder of the first file, and that answer serves for the
    // whole list.
    const std::string folder = boost::filesystem::path(files.front().path).parent_path().string();
    const std::optional<DiskRoom> disk = DiskRoom::of(folder);
    if (!disk)
        return true;
    std::uint64_t needed = 0;
    std::uint64_t there = 0;
    std::vector<std::string> paths;
    for (const PendingFile& file : files)
    {
        needed = SaturatedSum(needed, SaturatedSum(disk->forFile(file.size), disk->forFile(1)));
        // Capped at the file's expected size, so an oversized leftover does not count as room for
        // the other files.
        there = SaturatedSum(there, disk->forFile(std::min(file.present, file.size)));
        paths.push_back(file.path);
    }
    // The `min` keeps this unsigned subtraction from going below zero and wrapping to a huge
    // number.
    const std::uint64_t toWrite = needed - std::min(needed, there);
    if (toWrite <= disk->free)
        return true;
    // What the update takes beyond its download (an unpacked archive, say) is not known yet.
    RoomShortage shortage{folder, needed, toWrite - disk->free, true};
    // Comes before `measureMissing`, because removing the files changes how much room is missing.
    RemoveDownloaded(record, paths);
    shortage.measureMissing();
    logLine(category, LogLevel::Error, "Not downloading the update of ", record.scanned.name, ": ", shortage.text());
    record.failure = {UpdateFailure::Code::NoRoom, shortage.text()};
    return false;
}

// The counterpart of `RoomToDownload` for a disk that filled up during the download. It counts the
// same way but takes nothing as present, since what lies there is removed.
void UpdateManager::FailDownloadForRoom(ProductInfo& record)
{
    // The update needs every file of its list (its components), or its installer.
    std::vector<PendingFile> files;
    // Used in single-file mode, where it names the file that met the full disk, perhaps a
    // component; the product's installer stands in when the downloader names none.
    const std::optional<BackgroundDownloader::Data> full = record.downloader->GetFullDiskItem();
    if (record.installer.mode == Installer::Mode::Components)
    {
        for (const BackgroundDownloader::Data& item : record.downloader->GetQueue())
            files.push_back({item.path, static_cast<std::uint64_t>(std::max<std::int64_t>(0, item.size)), 0});
    }
    else if (full)
        files.push_back({full->path, static_cast<std::uint64_t>(std::max<std::int64_t>(0, full->size)), 0});
    else
        files.push_back({record.installer.installerFile, record.installer.size, 0});
    const std::string folder = boost::filesystem::path(files.front().path).parent_path().string();
    // A disk that cannot be measured falls back to a default `DiskRoom`, so that the failure is
    // still recorded.
    const DiskRoom disk = DiskRoom::of(folder).value_or(DiskRoom{});
    std::vector<std::string> paths;
    std::uint64_t needed = 0;
    for (const PendingFile& file : files)
    {
        paths.push_back(file.path);
        needed = SaturatedSum(needed, SaturatedSum(disk.forFile(file.size), disk.forFile(1)));
    }
    RemoveDownloaded(record, paths);
    // The missing amount starts at zero and is left to `measureMissing`, which runs after the
    // files are gone.
    RoomShortage shortage{folder, needed, 0, true};
    shortage.measureMissing();
    logLine(category, LogLevel::Error, "The download of the update of ", record.scanned.name, " ran out of room: ",
            shortage.text());
    record.failure = {UpdateFailure::Code::NoRoom, shortage.text()};
}

void UpdateManager::RemoveDownloaded(ProductInfo& record, const std::vector<std::string>& files)
{
    record.installer.streamed.reset(); // what was staged goes with it
    for (const std::string& file : files)
    {
        // The installer's own hold is let go first, then the file is locked afresh for the
        // removal. A file that another process holds is passed over and the rest are still
        // removed, unlike in `CancelDownloadFiles`, where one such file stops everything.
        record.installer.ReleaseFileLock(file);
        // Declared inside the loop, so it covers both removals of this file and ends with them.
        FileLock lock;
        if (file.empty() || lock.Acquire(file, false) == FileLock::Result::Busy)
            continue;
        boost::system::error_code ignored;
        boost::filesystem::remove(file, ignored);
        boost::filesystem::remove(file + ".confirm", ignored);
    }
}

// Null is an ordinary answer here: the installer is then downloaded whole. The checks run from the
// description to the kept base and then to the signature, and a source is filled in only when they
// have passed.
std::shared_ptr<DifferentialSource> UpdateManager::DifferentialFor(const ProductKey& key,
                                                                   const ProductInfo& record) const
{
    const BlockMapOffer& offer = record.installerBlockMap;
    const Installer& installer = record.installer;
    // The map describes the installer at `installerUrl`, so it is of no use when the installer is
    // to come from another address. A download without a known size or checksum does not use it
    // either.
    if (!offer.offered() || installer.url != record.installerUrl || installer.size == 0 || installer.checksum.empty())
        return nullptr;
    const std::optional<InstallerBases::Base> base = bases.find(key);
    if (!base)
    {
        logLine(category, LogLevel::Info, "No base installer kept for ", key.id, ": its installer is downloaded whole");
        return nullptr;
    }
    // Without keys, or with keys in the `Unsigned` state, the map's signature is not asked for.
    if (updateKeys != nullptr && updateKeys->state() != UpdateKeys::State::Unsigned)
    {
        // The item is part of what the signature must name, so the ARM installer's map and the
        // other one are checked under different names.
        const std::string item = BlockMapItem(record.armDescription ? "arm-installer" : "installer");
        const ExpectedRelease expected{updateKeys, {record.serverSku, record.serverProductId, item, record.latestVersion},
                                       offer.signature};
        // An empty text means that the signature holds for this size and checksum.
        const std::string refusal = expected.refusal(offer.size, offer.sha256);
        if (!refusal.empty())
        {
            logLine(category, LogLevel::Warning, "The block map of ", key.id,
                    " is left unused, its installer is downloaded whole: ", refusal);
            return nullptr;
        }
    }
    auto source = std::make_shared<DifferentialSource>();
    source->mapUrl = offer.url;
    source->mapSize = offer.size;
    source->mapSha256 = offer.sha256;
    source->basePath = base->installer;
    source->baseMapPath = base->map;
    // The new map is put here during the download, and `keep` takes it over once the installer is
    // installed. The two paths above belong to the old base.
    source->keepMapPath = bases.incomingMap(key);
    return source;
}

void UpdateManager::KeepAsBase(const ProductKey& key, const ProductInfo& record) const
{
    // A base is of use only where the maker publishes block maps.
    const Installer& installer = record.installer;
    // `SingleFile` also covers the download of one component, so `selectedComponent` must be empty
    // too. An installer handed to the user is not kept. The result of `keep` is not used: without
    // a new base the next update merely costs a larger download.
    if (record.installerBlockMap.offered() && installer.mode == Installer::Mode::SingleFile &&
        installer.selectedComponent.empty() && !installer.handedToUser.load() && !installer.installerFile.empty())
        bases.keep(key, installer.installerFile);
}

std::shared_ptr<GrowingFile> UpdateManager::FollowWithUnpack(ProductInfo& record)
{
    Installer& installer = record.installer;
    if (InstallerType(installer.installerFile) != ".zip")
        return nullptr;
    // A download that starts again (after a pause or a cut) keeps what was unpacked of it.
    if (!installer.streamed || installer.streamed->file() != installer.installerFile)
        installer.streamed = std::make_shared<StreamedUnpack>(installer.installerFile, record.scanned.extractFolder,
                                                              installer.size);
    // The unpacker stays in the record even when it is not staging, so the next launch of the same
    // file finds it instead of making another.
    return installer.streamed->staging() ? installer.streamed->source() : nullptr;
}

bool UpdateManager::StopDownload(const ProductKey& key)
{
    const auto found = products.find(key);
    if (found == products.end())
    {
        logLine(category, LogLevel::Error, "Could not find product info for ", key.id, " while stopping download");
        return false;
    }
    ProductInfo& record = found->second;
    logLine(category, LogLevel::Info, "Stop download for ", record.scanned.name, " (", record.scanned.id, ")");
    // An interrupted download becomes a paused one here. A download in any other status keeps that
    // status in this method.
    if (record.installer.status.load() == ProductStatus::DownloadInterrupted)
        SetStatus(record.installer, ProductStatus::DownloadPaused);
    record.downloader->StopDownload(true);
    // True also when nothing was running, which `CancelDownloadFiles` relies on: it stops first
    // and gives up only on an unknown product.
    return true;
}

bool UpdateManager::CancelDownload(const ProductKey& key)
{
    // A cancel asked for from outside gives up the product's place in the queue; the cancels made
    // within this class pass false and keep it.
    return CancelDownloadFiles(key, true);
}

bool UpdateManager::RemoveDownloadOfInstalled(const ProductKey& key)
{
    const auto found = products.find(key);
    // A release left out of its rollout counts as up to date too, but its confirmed download waits for it.
    if (found == products.end() || found->second.installer.status.load() != ProductStatus::UpToDate ||
        found->second.installer.notOffered)
        return true;
    // A copy, since the name is still needed for the log after the cancel has worked on the
    // installer.
    const std::string file = found->second.installer.installerFile;
    boost::system::error_code ec;
    // A confirmation left without its download is reason enough to clean up.
    if (file.empty() || (!boost::filesystem::exists(file, ec) && !boost::filesystem::exists(file + ".confirm", ec)))
        return true;
    logLine(category, LogLevel::Info, "Removing the download ", QuotedPath(file), " of version ",
            found->second.latestVersion, " of ", key.id, ", which is installed");
    if (CancelDownloadFiles(key, false))
        return true;
    logLine(category, LogLevel::Warning, "The download ", QuotedPath(file), " of ", key.id,
            " stays until a later run finds it again");
    return false;
}

// Stops the download, locks every file it is to delete, deletes them and evaluates the status
// again. With `stepQueue` the product also leaves the queue. False means that the product is held
// or unknown, that a file is in use, or that the installer or its confirmation could not be
// removed.
bool UpdateManager::CancelDownloadFiles(const ProductKey& key, bool stepQueue)
{
    if (IsHeld(key))
    {
        logLine(category, LogLevel::Warning, "Could not cancel download for ", key.id,
                ": its installer is being installed");
        return false;
    }
    // Stopped before anything is dropped or deleted, as the downloader may still be writing to
    // these files.
    if (!StopDownload(key))
        return false;
    if (const auto cancelled = products.find(key); cancelled != products.end())
    {
        cancelled->second.installer.streamed.reset(); // what was unpacked of the download goes with it
        cancelled->second.installer.differential.reset();
    }
    // Runs before the files are locked, so the next product gets its turn even when a file below
    // turns out to be in use.
    if (stepQueue && downloadQueueMode == 1)
        StepQueueAfter(key);

    // Looked up again after the queue step, which can launch the next product and run this very
    // function for it.
    const auto found = products.find(key);
    if (found == products.end())
    {
        logLine(category, LogLevel::Error, "Could not cancel download for ", key.id, ": product info not found");
        return false;
    }
    ProductInfo& record = found->second;
    Installer& installer = record.installer;

    // Another updater sharing the download folder may be downloading or installing these files: delete
    // them only under their locks, and nothing when one of them is taken.
    std::vector<std::string> files;
    for (const InstallerComponent& component : installer.components)
        if (!component.localFile.empty())
            files.push_back(component.localFile);
    if (!installer.installerFile.empty())
        files.push_back(installer.installerFile);
    // The installer's file may also be listed as a component's. Sorting brings equal names
    // together, so b, a, b becomes a, b and a file is not locked a second time against its own
    // first lock.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // Holds every lock until the function returns. All are taken before the first deletion, so one
    // busy file leaves the whole set in place.
    std::vector<std::unique_ptr<FileLock>> locks;
    for (const std::string& file : files)
    {
        // One held since its download ended is taken again like any other.
        installer.ReleaseFileLock(file);
        locks.push_back(std::make_unique<FileLock>());
        if (locks.back()->Acquire(file, false) == FileLock::Result::Busy)
        {
            logLine(category, LogLevel::Warning, "Could not cancel download for ", key.id, ": ", QuotedPath(file),
                    " is in use by another process");
            return false;
        }
    }

    // A component's file that cannot be removed is passed over, while the installer's below makes
    // the cancel fail.
    for (const InstallerComponent& component : installer.components)
    {
        if (component.localFile.empty())
            continue;
        boost::system::error_code ignored;
        boost::filesystem::remove(component.localFile, ignored);
        boost::filesystem::remove(component.localFile + ".confirm", ignored);
    }
    if (!installer.installerFile.empty())
    {
        for (const std::string& file : {installer.installerFile, installer.installerFile + ".confirm"})
        {
            boost::system::error_code ec;
            boost::filesystem::remove(file, ec);
            // A file that does not exist sets no error, so a cancel with nothing downloaded still
            // succeeds.
            if (ec)
            {
                logLine(category, LogLevel::Warning, "Could not remove ", QuotedPath(file), ": ", ec.message());
                return false;
            }
        }
    }
    // Reset before the evaluation, so that the status is not derived under the mode of the
    // cancelled download.
    installer.mode = Installer::Mode::Undecided;
    EvaluateStatus(installer, record.scanned.installedVersion, record.latestVersion);
    return true;
}

// With A, B, C queued, cancelling A launches B, while cancelling C only shortens the queue because
// A is still at the front.
void UpdateManager::StepQueueAfter(const ProductKey& key)
{
    const auto entry = std::find_if(downloadQueue.begin(), downloadQueue.end(),
                                    [&key](const QueuedDownload& queued) { return queued.key == key; });
    if (entry == downloadQueue.end())
        return;
    // Worked out before the erase, which makes `entry` unusable.
    const bool wasFront = entry == downloadQueue.begin();
    downloadQueue.erase(entry);
    if (wasFront && !downloadQueue.empty())
    {
        // A copy, because `LaunchDownload` takes the key by reference and works on the queue
        // itself. The entry carries no component choice, so the launch is made without one.
        const QueuedDownload next = downloadQueue.front();
        LaunchDownload(next.key, next.flags, "", "");
    }
}

} // namespace Corvane::UpdateManager
