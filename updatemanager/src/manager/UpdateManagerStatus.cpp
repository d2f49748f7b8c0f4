// Local data and status evaluation: each record's installer set up from the record, the component
// information files, and the status derived from the versions and from what lies in the download folder.
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/Resources.h"
#include "platform/SystemRoot.h"
#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/install/ComponentMode.h"
#include "updatemanager/src/install/ConfirmFile.h"
#include "updatemanager/src/model/PlainFileName.h"
#include "updatemanager/src/manager/UpdateManager.h"
#include "updatemanager/src/model/ParseVersion.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::UpdateManager;
namespace fs = boost::filesystem;

// Why the open component information file `in` (invalid: its open failed with `openError`) is not read;
// null when it may be: a regular file of this user or the administrator.
const char* InfoFileRefusal(const Platform::UniqueDescriptor& in, int openError)
{
    struct stat info{};
    if (!in)
        return openError == ELOOP ? "it is a link" : "it cannot be opened";
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return "it is not a regular file";
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return "it belongs to another user";
    return nullptr;
}

// What a component information file holds: its second line, carriage returns removed; empty when the file
// is refused, unreadable or has no second line; nullopt when there is no file there at all. Opened once,
// without following a link or waiting on a FIFO.
std::optional<std::string> ReadInstalledVersion(const fs::path& file)
{
    const Platform::UniqueDescriptor in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int openError = errno;
    if (!in && openError == ENOENT)
        return std::nullopt;
    if (const char* refusal = InfoFileRefusal(in, openError))
    {
        logLine(category, LogLevel::Warning, "Component information file \"", file.string(), "\" not read: ", refusal);
        return std::string();
    }
    constexpr std::size_t longest = 64 * 1024;
    std::string text;
    char buffer[4096];
    while (text.size() < longest)
    {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream lines(text);
    std::string first;
    std::string second;
    if (!std::getline(lines, first) || !std::getline(lines, second))
        return std::string();
    second.erase(std::remove(second.begin(), second.end(), '\r'), second.end());
    return second;
}

bool Exists(const fs::path& path)
{
    boost::system::error_code ec;
    const bool found = fs::exists(path, ec);
    // A file that is not there (or whose folder is not) is an answer, not a failure to find one.
    const bool missing =
        ec == boost::system::errc::no_such_file_or_directory || ec == boost::system::errc::not_a_directory;
    if (ec && !missing)
        logLine(category, LogLevel::Warning, "Failed to check file existence. (", ec.message(), ")");
    return found && !ec;
}

bool SamePath(const std::string& a, const std::string& b)
{
    return fs::path(a) == fs::path(b);
}

// Whether a downloaded file is complete according to its confirmation file.
bool Confirmed(const std::string& file)
{
    const std::string confirm = file + ".confirm";
    return !file.empty() && Exists(file) && Exists(confirm) && ReadConfirm(file, confirm);
}

// Whether `earlier`, a component of the installer before it was set up again, is `component` downloaded
// and not installed yet: the same component from the same source, whose download completed (8), or whose
// install failed after its download had completed (16).
bool DownloadedEarlier(const InstallerComponent& earlier, const InstallerComponent& component)
{
    const bool downloaded = earlier.state == static_cast<std::int32_t>(ProductStatus::InstallerAvailable) ||
                            earlier.state == static_cast<std::int32_t>(ProductStatus::Error);
    return downloaded && earlier.identifier == component.identifier && earlier.url == component.url &&
           earlier.checksum == component.checksum && earlier.latestVersion == component.latestVersion;
}

} // namespace

std::string UpdateManager::LocalFile(const std::string& url) const
{
    const std::size_t slash = url.rfind('/');
    const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    // A server answer never names a file outside the download folder.
    if (name.empty() || name == "." || name == "..")
        return {};
    return tempFolder + "/" + name;
}

void UpdateManager::ComputeLocalData(Products::iterator first, Products::iterator last)
{
    for (auto it = first; it != last; ++it)
    {
        const ProductKey& key = it->first;
        ProductInfo& record = it->second;
        // The install thread owns a held installer; it is set up again once it has come back.
        if (IsHeld(key))
            continue;
        Installer& installer = record.installer;
        // With trusted keys the version this updater installed last is what an install must go beyond, so it
        // is the installed version too: a product at the described release is up to date.
        if (const std::string floor = ChecksReleases() ? InstalledFloor(key, record) : std::string();
            ParseVersion(floor) > ParseVersion(record.scanned.installedVersion))
            record.scanned.installedVersion = floor;
        const ScannedProduct& scanned = record.scanned;
        const std::string file = LocalFile(record.installerUrl);
        if (file.empty() && !record.installerUrl.empty())
            logLine(category, LogLevel::Error, "No local file name in the installer URL of ", key.id,
                    ": it cannot be downloaded");
        std::string uninstaller;
        if (!scanned.uninstallers.empty())
            uninstaller = scanned.uninstallers[scanned.uninstallerIndex < scanned.uninstallers.size()
                                                   ? static_cast<std::size_t>(scanned.uninstallerIndex)
                                                   : 0];

        if (installer.initialised)
        {
            ReadComponentInfos(record);
            // The checksum and size travel with the URL: a mended description of the same file counts too.
            const bool changed = record.installerUrl != installer.url || !SamePath(file, installer.installerFile) ||
                                 record.installerChecksum != installer.checksum ||
                                 record.installerSize != installer.size;
            const ProductStatus status = installer.status.load();
            const bool busy = status == ProductStatus::DownloadInProgress || status == ProductStatus::DownloadPaused ||
                              status == ProductStatus::DownloadInterrupted ||
                              status == ProductStatus::InstallerStart || status == ProductStatus::InstallInProgress;
            if (changed && !busy)
            {
                installer.url = record.installerUrl;
                installer.checksum = record.installerChecksum;
                installer.size = record.installerSize;
                installer.installerFile = file;
                installer.mode = Installer::Mode::Undecided;
            }
            installer.notOffered = record.notOffered;
            EvaluateStatus(installer, scanned.installedVersion, record.latestVersion);
            if (!SamePath(uninstaller, installer.uninstallerPath))
                installer.uninstallerPath = uninstaller;
        }
        else
        {
            installer.id = key.id;
            installer.type = key.type;
            installer.url = record.installerUrl;
            installer.checksum = record.installerChecksum;
            installer.size = record.installerSize;
            installer.installerFile = file;
            installer.uninstallerPath = uninstaller;
            SetStatus(installer, ProductStatus::Unknown);
            installer.presentBytes = 0;
            installer.notOffered = record.notOffered;
            EvaluateStatus(installer, scanned.installedVersion, record.latestVersion);
            installer.initialised = true;
            installer.silent = false;
            ReadComponentInfos(record);
            EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key.id, key.type});
        }
    }

    logLine(category, LogLevel::Debug, "  Local computed data:");
    for (const auto& [key, record] : products)
        logLine(category, LogLevel::Debug, "Data for ", record.scanned.name, ":", "\n  URL:            ",
                record.installerUrl, "\n  SKU:            ", record.scanned.id, "\n  Type:           ",
                record.scanned.type, "\n  Local version:  ", record.scanned.installedVersion,
                "\n  Latest Version: ", record.latestVersion, "\n  Installer File: ", record.installer.installerFile,
                "\n  Status:         ", StatusName(record.installer.status.load()));
    EventSource<ProductListChangedEvent>::Notify(ProductListChangedEvent{});
}

void UpdateManager::ReadComponentInfos(ProductInfo& record)
{
    Installer& installer = record.installer;
    const std::vector<InstallerComponent> earlier = std::move(installer.components);
    installer.components.clear();
    const fs::path ownFolder = fs::path(record.scanned.prefsPath).parent_path() / "Install";
    // The shared folder is a folder of the system: below the system root that stands in for it here.
    const std::string programData = CSingleton<Resources>::getInstance().getProgramDataPath();
    const fs::path sharedFolder = fs::path(Platform::systemRoot() + programData) / "Corvane" / "Shared" / "Install";
    for (const ComponentDescription& description : record.components)
    {
        // The kind names the information file: one that would lead out of its folder builds no path at all.
        if (!IsPlainFileName(description.identifier))
        {
            logLine(category, LogLevel::Error, "Component \"", description.selectionKey, "\" of ", record.scanned.id,
                    " left out: its kind is not a plain file name");
            continue;
        }
        InstallerComponent component;
        const std::string infoName = description.identifier + ".info";
        std::optional<std::string> version;
        if (!record.scanned.prefsPath.empty())
            version = ReadInstalledVersion(ownFolder / infoName);
        if (!version)
        {
            version = ReadInstalledVersion(sharedFolder / infoName);
            component.infoInSharedFolder = version.has_value();
        }
        component.installedVersion = version.value_or(std::string());
        component.url = description.url;
        component.checksum = description.checksum;
        component.latestVersion = description.version;
        component.identifier = description.identifier;
        component.selectionKey = description.selectionKey;
        component.furtherText = description.furtherText;
        component.signature = description.signature;
        component.localFile = LocalFile(description.url);
        if (component.localFile.empty() && !description.url.empty())
            logLine(category, LogLevel::Error, "No local file name in the URL of component ", description.identifier,
                    " of ", record.scanned.id, ": it cannot be downloaded");
        component.state = 0;
        // A completed download stays available until its install succeeds or the download is cancelled or
        // restarted (which deletes its files); a component whose source changed is downloaded again.
        if (std::any_of(earlier.begin(), earlier.end(),
                        [&component](const InstallerComponent& e) { return DownloadedEarlier(e, component); }))
            component.state = static_cast<std::int32_t>(ProductStatus::InstallerAvailable);
        EvaluateComponentState(installer, component);
        installer.components.push_back(component);
    }
}

void UpdateManager::EvaluateComponentState(const Installer& installer, InstallerComponent& component) const
{
    // A completed download stays so while its file is as its confirmation file says.
    if (component.state == static_cast<std::int32_t>(ProductStatus::InstallerAvailable) &&
        Confirmed(component.localFile))
        return;
    const auto& available = installer.availableVersions;
    if (component.latestVersion == component.installedVersion ||
        std::find(available.begin(), available.end(), component.latestVersion) != available.end())
        component.state = static_cast<std::int32_t>(ProductStatus::UpToDate);
    else if (!component.url.empty() && !component.localFile.empty())
        component.state = static_cast<std::int32_t>(ProductStatus::UpdateNeeded);
    else
        component.state = static_cast<std::int32_t>(ProductStatus::Unknown);
}

void UpdateManager::EvaluateStatus(Installer& installer, const std::string& installedVersion,
                                   const std::string& latestVersion)
{
    if (installer.status.load() == ProductStatus::InstallError)
        return;
    installer.presentBytes = 0;
    if (installer.status.load() == ProductStatus::DownloadInProgress)
        return;

    const std::uint64_t local = ParseVersion(installedVersion);
    const std::uint64_t latest = ParseVersion(latestVersion);
    if (latest == 0)
    {
        SetStatus(installer, ProductStatus::Unknown);
        return;
    }
    // A release that its rollout does not offer to this installation yet is as good as not published.
    if (local >= latest || installer.notOffered)
    {
        SetStatus(installer, ProductStatus::UpToDate);
        return;
    }
    const ProductStatus partial = installer.status.load() == ProductStatus::DownloadInterrupted
                                      ? ProductStatus::DownloadInterrupted
                                      : ProductStatus::DownloadPaused;

    if (!InComponentMode(installer))
    {
        if (installer.installerFile.empty() || !Exists(installer.installerFile))
        {
            SetStatus(installer, ProductStatus::UpdateNeeded);
            return;
        }
        if (Confirmed(installer.installerFile))
        {
            SetStatus(installer, ProductStatus::InstallerAvailable);
            return;
        }
        boost::system::error_code ec;
        const std::uintmax_t size = fs::file_size(installer.installerFile, ec);
        installer.presentBytes = ec ? 0 : static_cast<std::int64_t>(size);
        SetStatus(installer, partial);
        return;
    }

    if (installer.components.empty())
    {
        SetStatus(installer, ProductStatus::UpdateNeeded);
        return;
    }
    std::int64_t present = 0;
    bool anyPresent = false;
    bool allPending = true;
    bool anyNeeded = false;
    bool anyDownloaded = false;
    for (InstallerComponent& component : installer.components)
    {
        EvaluateComponentState(installer, component);
        const auto state = static_cast<ProductStatus>(component.state);
        if (state != ProductStatus::UpToDate && state != ProductStatus::UpdateNeeded &&
            state != ProductStatus::InstallerAvailable)
            allPending = false;
        anyNeeded = anyNeeded || state == ProductStatus::UpdateNeeded;
        anyDownloaded = anyDownloaded || state == ProductStatus::InstallerAvailable;
        if (state == ProductStatus::UpdateNeeded && Exists(component.localFile))
        {
            boost::system::error_code ec;
            const std::uintmax_t size = fs::file_size(component.localFile, ec);
            if (!ec)
            {
                present += static_cast<std::int64_t>(size);
                anyPresent = true;
            }
        }
    }
    // Every component that needs an update is downloaded: they wait for their install.
    if (allPending && anyDownloaded && !anyNeeded)
    {
        SetStatus(installer, ProductStatus::InstallerAvailable);
        return;
    }
    if (!anyPresent)
    {
        SetStatus(installer, ProductStatus::UpdateNeeded);
        return;
    }
    installer.presentBytes = present;
    SetStatus(installer, allPending ? partial : ProductStatus::UpdateNeeded);
}

} // namespace Corvane::UpdateManager
