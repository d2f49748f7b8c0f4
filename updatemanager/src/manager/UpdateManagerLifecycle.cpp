// The manager's lifecycle and product information: construction and destruction, products entering the
// map, and their descriptions fetched from the resources server.
#include "basictools/CSingleton.h"
#include "basictools/CTiming.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/DownloadFolderService.h"
#include "platform/PlatformService.h"
#include "platform/TranslationService.h"
#include "updatemanager/src/archive/StagingFolder.h"
#include "updatemanager/src/install/InstallThread.h"
#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/manager/DownloadFolder.h"
#include "updatemanager/src/manager/InstalledVersions.h"
#include "updatemanager/src/manager/UpdateManager.h"
#include "updatemanager/src/net/BackgroundDownloader.h"
#include "updatemanager/src/net/HttpTransfer.h"
#include "updatemanager/src/net/ResourcesApi.h"
#include "updatemanager/src/rollout/RolloutShare.h"

#include <boost/algorithm/string/join.hpp>

#include <memory>
#include <stdexcept>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::UpdateManager;

// Whether the system says that the process runs translated: the query answered with a value above 0, or
// failed for another reason than a missing entry.
bool RunningTranslated(const Platform::TranslationAnswer& answer)
{
    using Outcome = Platform::TranslationAnswer::Outcome;
    // A zero value or a missing entry counts as native; a failed query counts as translated, so
    // the ARM descriptions are still requested when the system gives no usable answer.
    return answer.outcome == Outcome::Failed || (answer.outcome == Outcome::Answered && answer.value > 0);
}

} // namespace

UpdateManager::UpdateManager(const std::string& scannerDefinitionPath, const std::string& serverUrl_,
                             const std::string& platform_, std::int32_t downloadQueueMode_,
                             const RequestHeaders& requestHeaders_)
    : scanner(scannerDefinitionPath, platform_), serverUrl(serverUrl_), requestHeaders(requestHeaders_),
      platform(platform_), downloadQueueMode(downloadQueueMode_),
      bases(Platform::PlatformService<Platform::DownloadFolderService>::get().baseFolder()),
      installedVersionsFile(InstalledVersions::defaultPath()), rolloutBucket(RolloutBucket::defaultPath())
{
    Platform::DownloadFolderService& folders = Platform::PlatformService<Platform::DownloadFolderService>::get();
    // The folder has to be settled before the recovery below, which works on tempFolder. An empty
    // folder skips that recovery, and the texts of the choice stay in members beside it.
    DownloadFolderChoice choice = ChooseDownloadFolder(folders.downloadFolder(), folders.privateDownloadFolder());
    tempFolder = std::move(choice.folder);
    downloadFolderProblem = std::move(choice.problem);
    sharedFolderRefusal = std::move(choice.sharedRefusal);
    logLine(category, LogLevel::Info, " Initialize UpdateManager");
    // What a killed run left: staging folders (a commit it had begun is finished first, so that its product
    // is found whole) and private copies of installers.
    if (!tempFolder.empty())
        RecoverStaging(tempFolder);
    InstallerSnapshot::RemoveStaleSnapshots();
}

// Members such as products are destroyed only after this body has returned, which is why stopping
// the thread here comes early enough.
UpdateManager::~UpdateManager()
{
    logLine(category, LogLevel::Info, " Terminate UpdateManager");
    // Ends the install thread (stops and joins its worker) before the records it may hold go away.
    if (CSingleton<InstallThread>::exists())
        CSingleton<InstallThread>::destroyInstance();
}

// Creates the record if the key is new. For a key already present it would replace the downloader,
// so ProcessProductInfo calls it only after a lookup has failed.
ProductInfo& UpdateManager::NewRecord(const ProductKey& key)
{
    // Every record gets a downloader of its own, never shared with another record.
    ProductInfo& record = products[key];
    record.downloader = std::make_shared<BackgroundDownloader>();
    return record;
}

// The description is fetched first because ComputeLocalData derives the status from the record's
// latestVersion and notOffered. The range handed over spans just this one record.
void UpdateManager::AddProduct(const ScannedProduct& product)
{
    ProcessProductInfo({product});
    const auto found = products.find(ProductKey(product.id, product.type));
    if (found != products.end())
        ComputeLocalData(found, std::next(found));
}

// A fresh scan is preferred; a product the scanner no longer has is refreshed from its stored
// scan. False means that neither source knows the key. True does not mean that the server
// answered: a failed request shows in the record's failure.
bool UpdateManager::RefreshProduct(const ProductKey& key)
{
    std::vector<ScannedProduct> list;
    if (scanner.HasProduct(key))
        list.push_back(scanner.ScanProduct(key));
    else if (const auto found = products.find(key); found != products.end())
        list.push_back(found->second.scanned);
    else
        return false;
    ProcessProductInfo(list);
    // Looked up only now, since a newly scanned product may have had no record until
    // ProcessProductInfo made one.
    const auto found = products.find(key);
    if (found != products.end())
        ComputeLocalData(found, std::next(found));
    return true;
}

// All records are made or updated before the first request, because RequestProductInfo matches
// answers only against records already in the map. A product without getResources gets its record
// but is not asked about.
void UpdateManager::ProcessProductInfo(const std::vector<ScannedProduct>& list)
{
    const CTiming timing("ProcessProductInfo", LogLevel::Info, 1, std::string(LogCategory::Timing));
    logLine(category, LogLevel::Info, " Getting descriptions for all products");

    for (const ScannedProduct& product : list)
    {
        const ProductKey key(product.id, product.type);
        const auto found = products.find(key);
        // Only the scan result is replaced in a known record; its installer, downloader and status
        // carry over.
        if (found != products.end())
            found->second.scanned = product;
        else
            NewRecord(key).scanned = product;
    }

    // Ids are gathered by type, giving one request per type: products A and B of one type and C of
    // another make two requests, not three.
    Groups groups;
    for (const ScannedProduct& product : list)
        if (product.getResources)
            groups[product.type].push_back(product.id);
    const Platform::TranslationAnswer translation =
        Platform::PlatformService<Platform::TranslationService>::get().runningTranslated();
    const bool translated = RunningTranslated(translation);
    RequestProductInfo(groups, platform, translated);

    if (!translated)
        return;
    // A translated process asks a second time, for the products that need the ARM patch, so these
    // answers are applied after the general ones. If no product needs it, the groups are empty and
    // no request is sent.
    Groups armGroups;
    for (const ScannedProduct& product : list)
        if (product.getResources && product.macArmPatchNeeded)
            armGroups[product.type].push_back(product.id);
    RequestProductInfo(armGroups, "macARM", translated);
}

// The flag `arm` both selects the architecture in the query and is noted in each record whose
// description is accepted. Failures are not returned but stored in the records concerned.
void UpdateManager::RequestProductInfo(const Groups& groups, const std::string& platformWord, bool arm)
{
    HttpTransfer transfer;
    for (const auto& [type, ids] : groups)
    {
        // The query part begins with the architecture, so the URL built before it must not contain
        // a question mark of its own.
        const std::string url = BuildResourcesUrl(serverUrl, type, ids, platformWord, "latest") +
                                (arm ? "?architecture=ARM" : "?architecture=intel");
        boost::property_tree::ptree answer;
        std::string failureReason;
        if (!FetchResources(transfer, url, answer, requestHeaders, failureReason))
        {
            // A lost connection ends the whole call and marks the ids of every group, those
            // already answered included. Any other failure marks this type alone, and the next
            // type is still requested.
            const bool unreachable = transfer.GetStatus() == TransferStatus::ConnectionFailed;
            for (const auto& [other, otherIds] : groups)
                if (other == type || unreachable)
                    SetFailureReason(other, otherIds, failureReason);
            if (unreachable)
            {
                logLine(category, LogLevel::Error, " Could not connect to resources server.");
                return;
            }
            logLine(category, LogLevel::Error, " Could not get product information for ", boost::join(ids, ";"),
                    ": invalid response (no response or invalid json format");
            continue;
        }
        // Clears the failure of an earlier attempt before the entries are read; done after the
        // loop, it would wipe out a refusal recorded there.
        SetFailureReason(type, ids, "");

        // get_child returns a reference to this default when "resources" is absent, so it needs a
        // name and must outlive the loop. The loop then has no entries.
        const boost::property_tree::ptree empty;
        const boost::property_tree::ptree& resources = answer.get_child("resources", empty);
        for (const auto& [name, child] : resources)
        {
            (void)name;
            const std::string sku = child.get<std::string>("product_sku", "");
            const std::string productId = child.get<std::string>("product_id", "");
            if (sku.empty() && productId.empty())
                continue;
            // The product_id takes precedence and the sku is tried only when it finds no record.
            // Both are paired with the requested type, so an entry cannot reach a record of
            // another type.
            auto found = products.find(ProductKey(productId, type));
            if (found == products.end())
                found = products.find(ProductKey(sku, type));
            // An answer never creates a record: an entry matching none is logged and skipped, and
            // the remaining entries are still read.
            if (found == products.end())
            {
                logLine(category, LogLevel::Error, "Server gave an unknown sku/product_id: ", "\n", "[LOG] ## ", "sku",
                        " = ", sku, "\n", "[LOG] ## ", "product_id", " = ", productId);
                continue;
            }
            const bool accepted = AddResourceServerInfo(found->second, child);
            // A description refused half-way has given the record its new release already, and its share with
            // it: the share holds all the same.
            DecideRollout(found->first, found->second);
            // Set only on acceptance, so after a refusal the flag keeps its earlier value.
            if (accepted)
                found->second.armDescription = arm;
            else
            {
                logLine(category, LogLevel::Warning, " Could not get product information for ", found->first.id,
                        ": invalid description data");
                found->second.failure = {UpdateFailure::Code::Description,
                                         "the server's description of " + found->first.id +
                                             " was refused as invalid (the log says which field)"};
            }
        }
    }
}

void UpdateManager::DecideRollout(const ProductKey& key, ProductInfo& record)
{
    const RolloutShare share(record.rolloutPercent);
    // Reset before the early return, so that a release now offered to everyone lifts an earlier
    // exclusion. EvaluateStatus reports an excluded product as up to date even when its
    // latestVersion is higher.
    record.notOffered = false;
    if (share.offersEveryone())
        return;
    // The bucket is asked for only when the share is partial.
    const int bucket = rolloutBucket.get();
    record.notOffered = !share.takes(bucket);
    logLine(category, LogLevel::Notice, "Version ", record.latestVersion, " of ", key.id, " is rolled out to ",
            share.percent(), " % of installations; this installation (bucket ", bucket, ") ",
            record.notOffered ? "is not among them yet: the release is not offered to it" : "is among them");
}

// An empty reason clears the failure instead of setting one. Ids without a record are passed over.
void UpdateManager::SetFailureReason(const std::string& type, const std::vector<std::string>& ids,
                                     const std::string& reason)
{
    for (const std::string& id : ids)
    {
        const auto found = products.find(ProductKey(id, type));
        if (found != products.end())
            found->second.failure =
                reason.empty() ? UpdateFailure() : UpdateFailure(UpdateFailure::Code::Description, reason);
    }
}

ProductInfo& UpdateManager::GetProductInfo(const ProductKey& key)
{
    // Throws std::out_of_range for an unknown key; no record is created by asking.
    return products.at(key);
}

ProductStatus UpdateManager::GetStatus(const ProductKey& key) const
{
    // An entry in held takes precedence over the status in the record. A key found in neither
    // place makes the lookup below throw.
    const auto heldInstaller = held.find(key);
    if (heldInstaller != held.end())
        return heldInstaller->second;
    return products.at(key).installer.status.load();
}

void UpdateManager::SetStatus(Installer& installer, ProductStatus status)
{
    // The exchange stores the new status and yields the old one in a single atomic step, so the
    // logged transition is the one that took place. Setting the same status again logs nothing,
    // which keeps repeated evaluations quiet.
    const ProductStatus old = installer.status.exchange(status);
    if (old != status)
        logLine(category, LogLevel::Debug, "Product ", installer.id, " status: ", StatusName(old), " -> ",
                StatusName(status));
}

} // namespace Corvane::UpdateManager
