#pragma once

#include "updatemanager/src/manager/InstallerBases.h"
#include "updatemanager/src/manager/LaunchFlags.h"
#include "updatemanager/src/manager/QueuedDownload.h"
#include "updatemanager/src/model/EventSource.h"
#include "updatemanager/src/model/GrowingFile.h"
#include "updatemanager/src/model/ProductEvents.h"
#include "updatemanager/src/model/ProductInfo.h"
#include "updatemanager/src/model/ProductKey.h"
#include "updatemanager/src/model/ScannedProduct.h"
#include "updatemanager/src/net/SSLContextInitializer.h"
#include "updatemanager/src/rollout/RolloutBucket.h"
#include "updatemanager/src/scanner/Scanner.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

struct DifferentialSource;

class UpdateKeys;

// Looks after the products of the machine: their descriptions on the resources server, their installers'
// downloads and installs, and the status of each, announced through four kinds of events. Everything runs
// on the caller's thread (the application's message thread); the downloads and installs run on threads of
// their own and are followed by UpdateStates and ProcessFinishedInstalls, called on every tick.
//
// The operations live in one file per group: lifecycle and product information
// (UpdateManagerLifecycle.cpp), local data and status evaluation (UpdateManagerStatus.cpp), downloads and
// the queue (UpdateManagerDownloads.cpp), installs and the tick (UpdateManagerInstalls.cpp).
class UpdateManager : public EventSource<ProductListChangedEvent>,
                      public EventSource<ProductChangedEvent>,
                      public EventSource<DownloadProgressEvent>,
                      public EventSource<InstallFinishedEvent>,
                      private Poco::Corvane::SSLContextInitializer
{
public:
    using RequestHeaders = std::map<std::string, std::string>;
    using Products = std::map<ProductKey, ProductInfo>;

    UpdateManager(const std::string& scannerDefinitionPath, const std::string& serverUrl,
                  const std::string& platform, std::int32_t downloadQueueMode, const RequestHeaders& requestHeaders);
    ~UpdateManager() override;
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    using EventSource<ProductListChangedEvent>::AddListener;
    using EventSource<ProductChangedEvent>::AddListener;
    using EventSource<DownloadProgressEvent>::AddListener;
    using EventSource<InstallFinishedEvent>::AddListener;
    using EventSource<ProductListChangedEvent>::RemoveListener;
    using EventSource<ProductChangedEvent>::RemoveListener;
    using EventSource<DownloadProgressEvent>::RemoveListener;
    using EventSource<InstallFinishedEvent>::RemoveListener;

    // Lifecycle and product information.
    void AddProduct(const ScannedProduct& product);
    bool RefreshProduct(const ProductKey& key);
    void ProcessProductInfo(const std::vector<ScannedProduct>& list);
    // Throws std::out_of_range for a product the manager does not know.
    ProductInfo& GetProductInfo(const ProductKey& key);
    // The product's status as the rest of the program should act on it: while the install thread holds the
    // installer, the status it was handed over with (install or uninstall in progress).
    ProductStatus GetStatus(const ProductKey& key) const;

    // Downloads.
    bool LaunchDownload(const ProductKey& key, std::int32_t flags, const std::string& componentId,
                        const std::string& componentSelection);
    bool StopDownload(const ProductKey& key);
    bool CancelDownload(const ProductKey& key);
    // Removes the download of the described release, and its confirmation, when the product is up to date:
    // an earlier run installed it and could not remove it. False, with a log line, when it stays.
    bool RemoveDownloadOfInstalled(const ProductKey& key);

    // Installs and the tick.
    bool LaunchInstall(const ProductKey& key, std::int32_t silent, const std::string& runArguments,
                       const std::string& extractFolder, const std::string& selectedComponent);
    void UpdateStates();
    void ProcessFinishedInstalls();

    // The folder this manager downloads into, chosen when it was made (see ChooseDownloadFolder), and why
    // no folder can be used, or empty.
    const std::string& GetDownloadFolder() const { return tempFolder; }
    const std::string& GetDownloadFolderProblem() const { return downloadFolderProblem; }

    // The keys that every install checks releases against (null, the default: none configured, releases
    // are not signature-checked), and the file that keeps the last version this updater installed of each
    // product (the user's own by default; empty: none).
    void SetUpdateKeys(std::shared_ptr<const UpdateKeys> keys) { updateKeys = std::move(keys); }
    void SetInstalledVersionsFile(const std::string& path) { installedVersionsFile = path; }
    // The file that keeps this installation's rollout bucket (the user's own by default; empty: none, a new
    // bucket for each manager).
    void SetRolloutBucketFile(const std::string& path) { rolloutBucket = RolloutBucket(path); }

    // Status evaluation of one installer from the installed and the latest version (also used by tests).
    void EvaluateStatus(Installer& installer, const std::string& installedVersion, const std::string& latestVersion);

private:
    using Groups = std::map<std::string, std::vector<std::string>>;

    ProductInfo& NewRecord(const ProductKey& key);
    void RequestProductInfo(const Groups& groups, const std::string& platformWord, bool arm);
    // Whether the release that `record` now describes is offered to this installation (its rollout share
    // against the installation's bucket); says so in the log when the share is not everyone.
    void DecideRollout(const ProductKey& key, ProductInfo& record);
    // Sets (or, with an empty `reason`, clears) the failure reason of the records of `ids` of `type`.
    void SetFailureReason(const std::string& type, const std::vector<std::string>& ids, const std::string& reason);
    void ComputeLocalData(Products::iterator first, Products::iterator last);
    void ReadComponentInfos(ProductInfo& record);
    void EvaluateComponentState(const Installer& installer, InstallerComponent& component) const;
    std::string LocalFile(const std::string& url) const;
    bool IsHeld(const ProductKey& key) const { return held.count(key) != 0; }
    // The one place that moves a product's status; logs "old -> new" at Debug.
    void SetStatus(Installer& installer, ProductStatus status);

    bool LaunchComponentDownloads(ProductInfo& record);
    // Whether the record's installer would be unpacked in the user's own folder, where the product is not,
    // because the shared folder cannot be used: its download is refused and the record's failure says why.
    bool UnpacksOutOfPlace(ProductInfo& record);
    // The follower that unpacks the record's ZIP installer while it downloads (StreamedUnpack), made or kept
    // for its file; null for an installer of another kind or when nothing can be staged.
    std::shared_ptr<GrowingFile> FollowWithUnpack(ProductInfo& record);
    // What lets the record's installer be made from the base kept of its product (DifferentialSource);
    // null when the description offers no block map, its signature fails, or no base is kept.
    std::shared_ptr<DifferentialSource> DifferentialFor(const ProductKey& key, const ProductInfo& record) const;
    // After a successful install of the record's whole installer, when its description offers a block map: the
    // installer becomes the product's base.
    void KeepAsBase(const ProductKey& key, const ProductInfo& record) const;
    bool LaunchSingleDownload(ProductInfo& record, const std::string& componentId,
                              const std::string& componentSelection);
    // A file to download: where it goes, its whole size, and how many of its bytes lie there already.
    struct PendingFile
    {
        std::string path;
        std::uint64_t size = 0;
        std::uint64_t present = 0;
    };
    // Whether the disk of the download folder has room for what is left to download of `files` (each with
    // its confirmation, as DiskRoom counts); otherwise nothing is downloaded, what lies there of them goes
    // with what was staged of the record's installer, and the record's failure says how much room the update
    // needs there (UpdateFailure::Code::NoRoom). A disk that cannot be measured is no reason to refuse.
    bool RoomToDownload(ProductInfo& record, const std::vector<PendingFile>& files);
    // After a download that its disk had no room for (a full disk while it wrote the installer or its
    // confirmation): removes what lies there of the record's installer (the download, what was staged of it)
    // and leaves the shortage in the record's failure.
    void FailDownloadForRoom(ProductInfo& record);
    // Removes the downloaded `files` with their confirmations (not one that another updater holds locked),
    // and what was staged of the record's installer.
    void RemoveDownloaded(ProductInfo& record, const std::vector<std::string>& files);
    bool CancelDownloadFiles(const ProductKey& key, bool stepQueue);
    void StepQueueAfter(const ProductKey& key);
    bool IsQueued(const ProductKey& key) const;
    // Hands the release that `record` describes to its installer for the install about to be launched: what
    // its signature must name, the keys, and the version it must be newer than.
    void PrepareReleaseCheck(const ProductKey& key, ProductInfo& record);
    // With trusted keys: the version the installs of `key` must be newer than.
    std::string InstalledFloor(const ProductKey& key, const ProductInfo& record) const;
    bool ChecksReleases() const;

    void FollowDownload(const ProductKey& key, ProductInfo& record);
    bool WriteConfirmFiles(ProductInfo& record);
    double DownloadFraction(const ProductInfo& record) const;

    Scanner scanner;
    std::string serverUrl;
    RequestHeaders requestHeaders;
    Products products;
    std::string platform;
    std::string tempFolder;
    std::string downloadFolderProblem;
    // Why the shared download folder is not the one used (a sentence for the user), or empty.
    std::string sharedFolderRefusal;
    std::int32_t downloadQueueMode = 0;
    std::deque<QueuedDownload> downloadQueue;

    // Installers handed to the install thread and not yet taken back, with the status they were handed
    // over with. While held, nothing here writes or re-derives them.
    std::map<ProductKey, ProductStatus> held;

    std::shared_ptr<const UpdateKeys> updateKeys;
    // The installers kept as bases of differential downloads.
    InstallerBases bases;
    std::string installedVersionsFile;
    // Read when a description first offers its release to a share of installations only.
    RolloutBucket rolloutBucket;
};

} // namespace Corvane::UpdateManager
