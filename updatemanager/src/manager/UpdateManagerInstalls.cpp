// Installs and the tick: launching an install, following downloads and installs on every tick, and taking
// finished installers back from the install thread.
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/ComponentMode.h"
#include "updatemanager/src/install/ConfirmFile.h"
#include "updatemanager/src/install/InstallThread.h"
#include "updatemanager/src/install/StreamedUnpack.h"
#include "updatemanager/src/manager/InstalledVersions.h"
#include "updatemanager/src/manager/UpdateManager.h"
#include "updatemanager/src/model/DiskRoom.h"
#include "updatemanager/src/model/ParseVersion.h"
#include "updatemanager/src/net/BackgroundDownloader.h"
#include "updatemanager/src/signing/UpdateKeys.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::UpdateManager;
constexpr auto lastKnownStatus = static_cast<std::int32_t>(ProductStatus::Error);

// Once `installer` has installed the whole product (its install ended `finished`), the product's installed
// version is the release it installed: without a scanner that knows the product, nothing else can tell it.
void RecordInstalledRelease(ScannedProduct& scanned, const Installer& installer, ProductStatus finished)
{
    if (finished == ProductStatus::InstallComplete && installer.selectedComponent.empty() && !installer.version.empty())
        scanned.installedVersion = installer.version;
}

// Whether the install or uninstall that ended in `finished` did what it was for, judged on the record
// evaluated again. An install succeeded when the product is up to date, or when it completed and the product
// is at least at the release it installed (a newer release may have been described meanwhile).
bool Succeeded(const ProductInfo& record, const Installer& installer, ProductStatus finished)
{
    const bool upToDate = record.installer.status.load() == ProductStatus::UpToDate;
    if (finished == ProductStatus::UninstallComplete)
        return !upToDate;
    return upToDate
           || (finished == ProductStatus::InstallComplete
               && ParseVersion(record.scanned.installedVersion) >= ParseVersion(installer.version));
}

// Announces how the install or uninstall of `key` ended and, for an install, keeps why it failed in the
// record (or forgets an earlier failure).
void ReportInstallOutcome(EventSource<InstallFinishedEvent>& events, const ProductKey& key, ProductInfo& record,
                          const Installer& installer, ProductStatus finished)
{
    const bool uninstall = finished == ProductStatus::UninstallComplete;
    const bool success = Succeeded(record, installer, finished);
    if (!uninstall && success)
        record.failure.clear();
    else if (!uninstall)
        record.failure = installer.failure.empty()
                             ? UpdateFailure(UpdateFailure::Code::InstallFailed,
                                             "the install did not bring the product to version " + installer.version)
                             : installer.failure;
    events.Notify(InstallFinishedEvent{key.id, key.type, success, uninstall});
    logLine(category, LogLevel::Notice, "Install of product '", key.type, "/", key.id, "' ",
            success ? "succeeded" : "failed or was cancelled");
    if (!uninstall && !success)
        logLine(category, LogLevel::Warning, " Install of ", key.id, " failed: ", record.failure.text);
}

} // namespace

bool UpdateManager::LaunchInstall(const ProductKey& key, std::int32_t silent, const std::string& runArguments,
                                  const std::string& extractFolder, const std::string& selectedComponent)
{
    const auto found = products.find(key);
    if (found == products.end())
    {
        logLine(category, LogLevel::Warning, "Could not find product info for ", key.id, " while launching install");
        return false;
    }
    ProductInfo& record = found->second;
    Installer& installer = record.installer;
    const ProductStatus status = installer.status.load();
    if (IsHeld(key) || installer.notOffered ||
        (status != ProductStatus::InstallerAvailable && status != ProductStatus::InstallError))
    {
        logLine(category, LogLevel::Warning, "Attempt to launch installer for ", record.scanned.name, " (",
                record.scanned.id, ") but installer is not available.");
        return false;
    }
    installer.silent = silent != 0;
    installer.runArguments = runArguments;
    installer.unpackFolder = extractFolder.empty() ? record.scanned.extractFolder : extractFolder;
    installer.selectedComponent = selectedComponent;
    installer.version = record.latestVersion;
    PrepareReleaseCheck(key, record);
    SetStatus(installer, ProductStatus::InstallerStart);
    return true;
}

bool UpdateManager::ChecksReleases() const
{
    return updateKeys != nullptr && updateKeys->state() == UpdateKeys::State::Trusted;
}

void UpdateManager::PrepareReleaseCheck(const ProductKey& key, ProductInfo& record)
{
    Installer& installer = record.installer;
    installer.keys = updateKeys;
    installer.productSku = record.serverSku;
    installer.productId = record.serverProductId;
    installer.signedItem = record.armDescription ? "arm-installer" : "installer";
    installer.signature = record.installerSignature;
    installer.newerThan = ChecksReleases() ? InstalledFloor(key, record) : std::string();
}

std::string UpdateManager::InstalledFloor(const ProductKey& key, const ProductInfo& record) const
{
    if (scanner.HasProduct(key))
        return record.scanned.installedVersion;
    const std::string last = InstalledVersions(installedVersionsFile).last(key.id);
    // A release installed earlier in this run counts too.
    return ParseVersion(record.scanned.installedVersion) > ParseVersion(last) ? record.scanned.installedVersion : last;
}

double UpdateManager::DownloadFraction(const ProductInfo& record) const
{
    const double fraction = record.downloader->GetOverallProgress();
    return std::clamp(fraction, 0.0, 1.0);
}

bool UpdateManager::WriteConfirmFiles(ProductInfo& record)
{
    Installer& installer = record.installer;
    const BackgroundDownloader& downloader = *record.downloader;
    try
    {
        if (installer.mode != Installer::Mode::Components)
        {
            WriteConfirm(installer, downloader.GetChecksum(), downloader.GetExtension(), "");
            if (installer.streamed)
                installer.streamed->downloadVerified(downloader.GetChecksum());
            return true;
        }
        for (const InstallerComponent& component : installer.components)
        {
            if (!component.infoInSharedFolder)
                continue;
            for (const QueuedDownload& queued : downloadQueue)
            {
                const auto other = products.find(queued.key);
                ProductInfo& target = other != products.end() ? other->second : NewRecord(queued.key);
                target.downloader->AddSkippedComponent(component.latestVersion);
                target.installer.availableVersions.push_back(component.latestVersion);
            }
        }
        // The checksums and extensions belong to the list the downloader ran: find each file in it.
        const auto& list = downloader.GetQueue();
        const auto& checksums = downloader.GetChecksums();
        const auto& extensions = downloader.GetExtensions();
        for (InstallerComponent& component : installer.components)
        {
            if (component.state != static_cast<std::int32_t>(ProductStatus::UpdateNeeded))
                continue;
            const auto item = std::find_if(list.begin(), list.end(), [&component](const BackgroundDownloader::Data& d) {
                return d.path == component.localFile;
            });
            if (item == list.end())
                continue;
            const auto i = static_cast<std::size_t>(item - list.begin());
            WriteConfirm(installer, i < checksums.size() ? checksums[i] : std::string(),
                         i < extensions.size() ? extensions[i] : std::string(), component.localFile);
            component.state = static_cast<std::int32_t>(ProductStatus::InstallerAvailable);
        }
        return true;
    }
    catch (const std::exception& e)
    {
        logLine(category, LogLevel::Error, "Could not write the confirmation file for ", record.scanned.name, ": ",
                e.what());
        return false;
    }
}

void UpdateManager::FollowDownload(const ProductKey& key, ProductInfo& record)
{
    Installer& installer = record.installer;
    auto& events = static_cast<EventSource<DownloadProgressEvent>&>(*this);
    switch (record.downloader->GetStatus())
    {
    case DownloadStatus::Idle:
        break;
    case DownloadStatus::Downloading:
        events.Notify(DownloadProgressEvent{key.id, key.type, DownloadFraction(record), false, false});
        break;
    case DownloadStatus::Interrupted:
        record.failure = {UpdateFailure::Code::Download, record.downloader->GetFailureReason()};
        SetStatus(installer, ProductStatus::DownloadInterrupted);
        events.Notify(DownloadProgressEvent{key.id, key.type, DownloadFraction(record), false, true});
        break;
    case DownloadStatus::Paused:
        SetStatus(installer, ProductStatus::DownloadPaused);
        events.Notify(DownloadProgressEvent{key.id, key.type, DownloadFraction(record), false, false});
        break;
    case DownloadStatus::Complete:
    {
        // The files stay locked from the end of their download to the end of their install.
        for (std::shared_ptr<FileLock>& lock : record.downloader->TakeLocks())
        {
            installer.ReleaseFileLock(lock->GetPath());
            installer.fileLocks.push_back(std::move(lock));
        }
        if (!WriteConfirmFiles(record))
        {
            // A disk that filled up as the download ended leaves no room even for its confirmation.
            const std::optional<DiskRoom> disk = DiskRoom::of(tempFolder);
            if (disk && disk->free < disk->blockSize)
                FailDownloadForRoom(record);
            SetStatus(installer, ProductStatus::DownloadError);
            if (downloadQueueMode == 1)
                StepQueueAfter(key);
            break;
        }
        record.failure.clear();
        SetStatus(installer, ProductStatus::InstallerAvailable);
        events.Notify(DownloadProgressEvent{key.id, key.type, 100.0, true, false});
        if (record.installerUrl != installer.url)
            RefreshProduct(key);
        if (downloadQueueMode == 1)
            StepQueueAfter(key);
        break;
    }
    case DownloadStatus::Failed:
        record.failure = {UpdateFailure::Code::Download, record.downloader->GetFailureReason()};
        // A full disk ends the download for good: nothing of it is kept to resume.
        if (record.downloader->GetFullDiskItem())
            FailDownloadForRoom(record);
        SetStatus(installer, ProductStatus::DownloadError);
        if (downloadQueueMode == 1)
            StepQueueAfter(key);
        break;
    }
}

void UpdateManager::UpdateStates()
{
    // Records are never removed, so iterators stay valid while the steps below add records or notify.
    for (auto it = products.begin(); it != products.end(); ++it)
    {
        const ProductKey key = it->first;
        ProductInfo& record = it->second;
        // The install thread owns a held installer: nothing to follow until it is handed back.
        if (IsHeld(key))
            continue;
        Installer& installer = record.installer;
        Scanner::CheckUninstaller(record.scanned);
        const ProductStatus before = installer.status.load();
        if (static_cast<std::int32_t>(before) < 0 || static_cast<std::int32_t>(before) > lastKnownStatus)
            continue;
        switch (before)
        {
        case ProductStatus::DownloadInProgress:
            FollowDownload(key, record);
            break;
        case ProductStatus::InstallerAvailable:
            // A completed component download stays available until its install is launched or cancelled.
            if (installer.mode == Installer::Mode::Components)
                break;
            EvaluateStatus(installer, record.scanned.installedVersion, record.latestVersion);
            break;
        case ProductStatus::DownloadPaused:
        case ProductStatus::DownloadInterrupted:
            EvaluateStatus(installer, record.scanned.installedVersion, record.latestVersion);
            break;
        case ProductStatus::InstallerStart:
            SetStatus(installer, ProductStatus::InstallInProgress);
            held[key] = ProductStatus::InstallInProgress;
            if (!CSingleton<InstallThread>::getInstance().Push(&installer))
            {
                held.erase(key);
                EvaluateStatus(installer, record.scanned.installedVersion, record.latestVersion);
            }
            break;
        case ProductStatus::UninstallerStart:
            SetStatus(installer, ProductStatus::UninstallInProgress);
            held[key] = ProductStatus::UninstallInProgress;
            if (!CSingleton<InstallThread>::getInstance().Push(&installer))
                held.erase(key);
            break;
        case ProductStatus::InstallComplete:
        case ProductStatus::UninstallComplete:
            EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key.id, key.type});
            break;
        default:
            break;
        }
        const ProductStatus after = installer.status.load();
        if (after != before)
        {
            logLine(category, LogLevel::Info, "State for product ", key.id, " (", key.type, ") switch from ",
                    StatusName(before), " to ", StatusName(after));
            EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key.id, key.type});
        }
    }
}

void UpdateManager::ProcessFinishedInstalls()
{
    // Nothing was ever handed over while the install thread has not been started.
    if (!CSingleton<InstallThread>::exists())
        return;
    InstallThread& thread = CSingleton<InstallThread>::getInstance();
    while (thread.HasFinished())
    {
        Installer* installer = thread.PopFinished();
        if (installer == nullptr)
            continue;
        const ProductKey installerKey(installer->id, installer->type);
        const auto found = products.find(installerKey);
        if (found == products.end() || &found->second.installer != installer)
        {
            logLine(category, LogLevel::Error, " Could not find product information for ", installer->id,
                    " to process completed installer");
            return;
        }
        held.erase(installerKey);
        ProductInfo& record = found->second;
        const ProductStatus finished = installer->status.load();
        // Before anyone hears of the install: the window removes the download once it has.
        if (finished == ProductStatus::InstallComplete)
            KeepAsBase(installerKey, record);
        const bool uninstall = finished == ProductStatus::UninstallComplete;
        logLine(category, LogLevel::Notice, uninstall ? "Uninstallation of" : "Installation of ", record.scanned.name,
                uninstall ? installer->uninstallerPath : installer->installerFile, " complete with status ",
                StatusName(finished));

        const ProductKey key(record.scanned.id, record.scanned.type);
        // The record learns what the install did before anyone hears of it: a listener may act on the product
        // at once (the window removes the download of a completed install, which moves its status on).
        if (!scanner.HasProduct(key))
            RecordInstalledRelease(record.scanned, *installer, finished);
        if (!uninstall)
            record.failure = finished == ProductStatus::InstallComplete ? UpdateFailure() : installer->failure;
        EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key.id, key.type});
        const auto refreshed = products.find(key);
        if (refreshed == products.end())
        {
            logLine(category, LogLevel::Error, "Product '", key.id, "' disapeared after install.");
            EventSource<InstallFinishedEvent>::Notify(InstallFinishedEvent{key.id, key.type, false, uninstall});
            continue;
        }
        // Evaluated again from the description already held and a rescan, without asking the server: a
        // request here would hold the caller (the window's message thread) for as long as a server stalls.
        if (scanner.HasProduct(key))
            refreshed->second.scanned = scanner.ScanProduct(key);
        ComputeLocalData(refreshed, std::next(refreshed));
        ReportInstallOutcome(*this, key, refreshed->second, *installer, finished);
        if (ChecksReleases() && finished == ProductStatus::InstallComplete && installer->selectedComponent.empty()
            && !installer->version.empty())
            InstalledVersions(installedVersionsFile).remember(key.id, installer->version);
    }
}

} // namespace Corvane::UpdateManager
