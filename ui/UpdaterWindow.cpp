#include "ui/UpdaterWindow.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "ui/DetailText.h"
#include "updatemanager/src/manager/DownloadFolder.h"
#include "updatemanager/src/model/ParseVersion.h"
#include "updatemanager/src/net/BackgroundDownloader.h"
#include "updatemanager/src/net/BuiltInTexts.h"
#include "updatemanager/src/net/HttpTimeouts.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace Corvane::Updater {

using UpdateManager::LaunchFlags::Restart;
using UpdateManager::ProductStatus;

namespace {

const juce::String downloadingText = "Downloading latest version...";
const juce::String installingText = "Install in progress...";
const juce::String updateFailedText = "Update failed.";
const juce::String installFailedText = "Install failed.";
const juce::String waitingText = "Waiting for another update...";

UpdateManager::UpdateManager::RequestHeaders AffinityHeaders(const std::string& affinity)
{
    UpdateManager::UpdateManager::RequestHeaders headers;
    if (!affinity.empty())
        headers[UpdateManager::affinityHeaderName()] = affinity;
    return headers;
}

// How long a download may stand still, its resumptions included, before the update fails: three receive
// time-outs, and never more than 80 s, so that with the description's deadline no server that sends
// nothing useful keeps a run for two minutes.
std::chrono::seconds StallLimit()
{
    const long long receive = UpdateManager::HttpTimeouts::current().sendReceive.totalSeconds();
    return std::chrono::seconds(std::clamp(3 * receive, 3LL, 80LL));
}

} // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xFFFFFFFF), juce::DocumentWindow::allButtons, true)
{
}

UpdaterWindow::UpdaterWindow(const std::string& sku_, const std::string& serverUrl, const std::string& affinity,
                             std::shared_ptr<const UpdateManager::UpdateKeys> keys_)
    : juce::DocumentWindow("Auto Update", juce::Colour(0xFFD3D3D3), juce::DocumentWindow::closeButton, true),
      panel("main", [this] { launchInstaller(); }, [this] { closeButtonPressed(); }),
      manager(std::make_unique<UpdateManager::UpdateManager>(
          "", serverUrl.empty() ? UpdateManager::defaultServerUrl() : serverUrl, "mac", 0, AffinityHeaders(affinity))),
      sku(sku_),
      outcome(sku_),
      stallLimit(StallLimit()),
      lowSpeedBytes(UpdateManager::HttpTimeouts::current().lowSpeedBytes),
      keys(std::move(keys_))
{
    manager->SetUpdateKeys(keys);
}

UpdaterWindow::~UpdaterWindow()
{
    stopTimer();
    manager->RemoveListener(static_cast<UpdateManager::IEventListener<UpdateManager::ProductChangedEvent>*>(this));
    clearContentComponent();
    manager.reset();
}

bool UpdaterWindow::start()
{
    panel.setSize(500, 120);
    setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(0xFFF7F7F7));
    setOpaque(true);

    retryCount = 0;
    // Keys that exist but cannot be used refuse every release: nothing is asked for.
    if (keys != nullptr && keys->state() == UpdateManager::UpdateKeys::State::Refused)
    {
        failUpdate(keys->description());
        showOnScreen();
        return true;
    }
    // Nothing is asked for, looked at or locked in a download folder that cannot be used: the run ends as a
    // failed update at once, and the product starts again.
    std::string folderProblem;
    if (!UpdateManager::PrepareDownloadFolder(manager->GetDownloadFolder(), &folderProblem))
    {
        const std::string& both = manager->GetDownloadFolderProblem();
        failUpdate(both.empty() ? folderProblem : both);
        showOnScreen();
        return true;
    }
    UpdateManager::ScannedProduct product;
    product.id = sku;
    product.type = type;
    product.name = sku;
    product.installedVersion = "0.0";
    manager->AddProduct(product);
    manager->AddListener(static_cast<UpdateManager::IEventListener<UpdateManager::ProductChangedEvent>*>(this));

    try
    {
        const ProductStatus status = manager->GetStatus(key());
        if (status == ProductStatus::Unknown || status == ProductStatus::Error)
        {
            outcome.notInstalled(reasonOr(status == ProductStatus::Unknown
                                              ? "the server describes no release of this product"
                                              : "the server's description of this product cannot be used"));
            return false;
        }
    }
    catch (const std::out_of_range&)
    {
        outcome.notInstalled("the product could not be registered");
        return false;
    }
    if (manager->GetProductInfo(key()).notOffered)
    {
        endNotOffered();
        return true;
    }
    if (manager->GetStatus(key()) == ProductStatus::UpToDate)
    {
        endUpToDate();
        return true;
    }
    if (!claimProduct())
    {
        waitingForOther = true;
        panel.setMessage(waitingText);
        panel.setProgress(-1.0);
        // Nothing to wait for: the other updater has ended already, having installed the release.
        if (runLock->IsHeld())
            endAfterOtherUpdater();
    }
    else if (!manager->LaunchDownload(key(), Restart, "", ""))
    {
        // The product's own folder cannot take the update, or its disk has too little room for it: a failed
        // update, told on screen.
        const UpdateManager::UpdateFailure::Code code = manager->GetProductInfo(key()).failure.code;
        if (code == UpdateManager::UpdateFailure::Code::DownloadFolder ||
            code == UpdateManager::UpdateFailure::Code::NoRoom)
        {
            failUpdate(reasonOr("the download folder cannot be used"));
            showOnScreen();
            return true;
        }
        outcome.notInstalled(reasonOr("the download could not be started"));
        return false;
    }
    else
        panel.setMessage(downloadingText);
    lastProgressAt = std::chrono::steady_clock::now();
    showOnScreen();
    return true;
}

void UpdaterWindow::endNotOffered()
{
    const UpdateManager::ProductInfo& record = manager->GetProductInfo(key());
    outcome.notOffered(record.latestVersion, record.rolloutPercent);
    endWithNothingToDo();
}

void UpdaterWindow::endUpToDate()
{
    const UpdateManager::ProductInfo& record = manager->GetProductInfo(key());
    outcome.upToDate(record.latestVersion, record.scanned.installedVersion);
    // What an earlier run installed but could not clean up goes now; what stays is no failure of this run.
    manager->RemoveDownloadOfInstalled(key());
    endWithNothingToDo();
}

void UpdaterWindow::endWithNothingToDo()
{
    // Nothing failed and nothing is shown: the product starts again as it was, updates on.
    relaunch = true;
    installSucceeded = true;
    quitRequested = true;
    startTimer(50);
}

void UpdaterWindow::showOnScreen()
{
    setUsingNativeTitleBar(false);
    setTitleBarHeight(46);
    setTitleBarTextCentred(true);
    setContentNonOwned(&panel, true);
    placeOnScreen();
    showDetail();
    setVisible(true);
    toFront(true);
    setAlwaysOnTop(true);
    startTimer(50);
}

bool UpdaterWindow::claimProduct()
{
    // The folder that this run downloads into (the user's own when the shared one is another user's): two
    // updaters of one user choose the same, and find each other's lock there.
    runLock = std::make_unique<UpdateManager::ProductRunLock>(manager->GetDownloadFolder(), key());
    switch (runLock->TryTake())
    {
    case UpdateManager::ProductRunLock::Result::Taken:
        // Started together with another updater that was quicker and installed the release meanwhile.
        if (installedDuringThisRun())
            return false;
        runLock->Claim();
        return true;
    case UpdateManager::ProductRunLock::Result::Busy:
        logLine(LogCategory::UpdateManager, LogLevel::Notice, "Another updater is updating ", sku,
                ": waiting for its outcome");
        return false;
    default:
        logLine(LogCategory::UpdateManager, LogLevel::Warning, "Could not lock \"", runLock->GetPath(), "\": ",
                runLock->GetError());
        runLock.reset();
        return true;
    }
}

void UpdaterWindow::stop()
{
    stopTimer();
    manager->RemoveListener(static_cast<UpdateManager::IEventListener<UpdateManager::ProductChangedEvent>*>(this));
}

double UpdaterWindow::downloadProgress()
{
    const double fraction = manager->GetProductInfo(key()).downloader->GetOverallProgress();
    return std::clamp(fraction, 0.0, 1.0);
}

void UpdaterWindow::failUpdate(const std::string& reason)
{
    tellFailure(reason);
    // An updater that waits for this one learns why at once.
    if (runLock != nullptr && runLock->IsHeld() && !waitingForOther && !installFailureRecorded)
        runLock->RecordFailed(reason);
    installFailureRecorded = true;
    panel.setMessage(updateFailedText);
    quitRequested = true;
    relaunch = true;
}

void UpdaterWindow::tellFailure(const std::string& reason)
{
    try
    {
        const UpdateManager::ProductInfo& record = manager->GetProductInfo(key());
        const UpdateManager::UpdateFailure& failure =
            record.failure.empty() ? record.installer.failure : record.failure;
        if (failure.code == UpdateManager::UpdateFailure::Code::NoRoom && failure.text == reason)
        {
            outcome.failed(record.latestVersion, reason);
            return;
        }
    }
    catch (const std::out_of_range&)
    {
        // The record is lost: the reason says so.
    }
    outcome.notInstalled(reason);
}

void UpdaterWindow::showInstallFailed()
{
    const std::string reason = reasonOr("the install failed");
    outcome.notInstalled(reason);
    // An updater that waits for this one need not wait for this run's user too (told once per failure:
    // the tick comes here again while the failure shows).
    if (runLock != nullptr && !installFailureRecorded)
        runLock->RecordFailed(reason);
    if (!installFailureRecorded)
        logLine(LogCategory::UpdateManager, LogLevel::Info, "The window offers to launch the installer by hand");
    installFailureRecorded = true;
    panel.setMessage(installFailedText);
    panel.showButtons(true);
}

std::string UpdaterWindow::reasonOr(const std::string& fallback)
{
    const UpdateManager::ProductInfo& record = manager->GetProductInfo(key());
    // The record's reason, or the installer's while the manager has not judged its install yet.
    const std::string& reason = record.failure.empty() ? record.installer.failure.text : record.failure.text;
    return reason.empty() ? fallback : reason;
}

void UpdaterWindow::launchAutomaticInstall()
{
    if (installLaunched)
        return;
    installLaunched = true;
    manager->LaunchInstall(key(), 1, "", "", "");
    panel.setMessage(installingText);
    panel.setProgress(-1.0);
}

void UpdaterWindow::resumeDownload()
{
    const std::uint32_t before = retryCount++;
    if (before > 4)
    {
        panel.setProgress(0.0);
        const std::string& last = manager->GetProductInfo(key()).failure.text;
        failUpdate("the download was interrupted " + std::to_string(retryCount) + " times" +
                   (last.empty() ? "" : ", the last time because " + RunOutcome::clause(last)));
        return;
    }
    lastInterruption = manager->GetProductInfo(key()).failure.text;
    const bool resumed = manager->LaunchDownload(key(), 0, "", "");
    juce::Thread::sleep(200);
    // A refused resumption ends the update, unless the download turned out to be complete already
    // (the tick then launches the install).
    if (!resumed && manager->GetStatus(key()) != ProductStatus::InstallerAvailable)
    {
        panel.setProgress(0.0);
        failUpdate(reasonOr("the download could not be resumed"));
    }
}

// A failed install ends the run by itself, the product relaunched with updates off, unless a person can try
// the checked installer again by hand: an installer that failed a check is never offered to anyone, and
// one already handed to the user is theirs.
void UpdaterWindow::installEnded(ProductStatus status)
{
    const UpdateManager::Installer& installer = manager->GetProductInfo(key()).installer;
    panel.setProgress(0.0);
    if (installLaunched && !installer.failure.mayBeTriedByHand())
    {
        failUpdate(reasonOr("the install failed"));
        return;
    }
    if (installLaunched)
        showInstallFailed();
    else
        failUpdate(reasonOr(status == ProductStatus::DownloadError ? "the download failed"
                                                                   : "the update could not be prepared"));
}

void UpdaterWindow::handleStatus(ProductStatus status)
{
    switch (status)
    {
    case ProductStatus::UpdateNeeded:
    case ProductStatus::DownloadInProgress:
        retryCount = 0;
        panel.setMessage(downloadingText);
        panel.setProgress(downloadProgress());
        break;
    case ProductStatus::DownloadPaused:
    case ProductStatus::DownloadInterrupted:
        resumeDownload();
        break;
    case ProductStatus::InstallError:
        if (!installLaunched)
        {
            std::cout << "Update status not handled: " << static_cast<std::int32_t>(status) << std::endl;
            break;
        }
        [[fallthrough]];
    case ProductStatus::DownloadError:
    case ProductStatus::Error:
        installEnded(status);
        break;
    case ProductStatus::InstallerAvailable:
        launchAutomaticInstall();
        break;
    case ProductStatus::InstallInProgress:
    {
        panel.setMessage(installingText);
        const double installProgress = manager->GetProductInfo(key()).installer.installProgress.load();
        if (installProgress >= 0.0)
            panel.setProgress(installProgress);
        break;
    }
    case ProductStatus::InstallComplete:
        if (runLock != nullptr)
            runLock->RecordInstalled(manager->GetProductInfo(key()).latestVersion);
        manager->CancelDownload(key());
        relaunch = true;
        installSucceeded = true;
        quitRequested = true;
        break;
    default:
        std::cout << "Update status not handled: " << static_cast<std::int32_t>(status) << std::endl;
        break;
    }
}

void UpdaterWindow::OnEvent(const UpdateManager::ProductChangedEvent&)
{
    if (quitRequested || waitingForOther)
    {
        if (quitRequested)
            askToQuit();
        return;
    }
    try
    {
        handleStatus(manager->GetStatus(key()));
    }
    catch (const std::out_of_range&)
    {
        // Handled by the next tick, as a product that went missing.
        return;
    }
    if (quitRequested)
        askToQuit();
}

void UpdaterWindow::watchDownloadProgress(ProductStatus status)
{
    const bool downloading = status == ProductStatus::DownloadInProgress || status == ProductStatus::DownloadPaused ||
                             status == ProductStatus::DownloadInterrupted || status == ProductStatus::UpdateNeeded;
    const auto now = std::chrono::steady_clock::now();
    const UpdateManager::BackgroundDownloader& downloader = *manager->GetProductInfo(key()).downloader;
    // Progress is a next item, or as many new bytes as the transfer's low-speed floor asks for: a server
    // that drips bytes makes none.
    const std::int64_t size = downloader.GetSize();
    const std::int32_t item = downloader.GetIndex();
    const bool progressed = item != lastProgressItem || size < lastProgressSize ||
                            size - lastProgressSize >= std::max<std::int64_t>(1, lowSpeedBytes);
    if (!downloading || progressed)
    {
        lastProgressItem = item;
        lastProgressSize = size;
        lastProgressAt = now;
        return;
    }
    if (now - lastProgressAt < stallLimit)
        return;
    panel.setProgress(0.0);
    // The last interruption says how the server failed; the record's own reason went with the resumption.
    std::string reason = "the server sent nothing useful for " + std::to_string(stallLimit.count()) + " seconds";
    if (!lastInterruption.empty())
        reason += " (" + RunOutcome::clause(lastInterruption) + ")";
    failUpdate(reason);
}

void UpdaterWindow::waitForOtherUpdater()
{
    if (runLock->TryTake() != UpdateManager::ProductRunLock::Result::Taken)
    {
        const std::string failure = runLock->FailureOfHolder();
        if (!failure.empty())
        {
            waitingForOther = false;
            failUpdate("another updater of this product could not install the update: " + failure);
        }
        return;
    }
    endAfterOtherUpdater();
}

bool UpdaterWindow::installedByOther() const
{
    const std::string& version = runLock->InstalledByPrevious();
    const std::string& latest = manager->GetProductInfo(key()).latestVersion;
    return !version.empty() && UpdateManager::ParseVersion(version) >= UpdateManager::ParseVersion(latest);
}

bool UpdaterWindow::installedDuringThisRun() const
{
    return installedByOther() && runLock->PreviousOutcomeTime() >= runStarted;
}

void UpdaterWindow::endAfterOtherUpdater()
{
    waitingForOther = false;
    relaunch = true;
    quitRequested = true;
    if (installedByOther())
    {
        installSucceeded = true;
        outcome.installedByOther(runLock->InstalledByPrevious());
        return;
    }
    const std::string& failure = runLock->FailureOfPrevious();
    if (!failure.empty() && runLock->PreviousOutcomeTime() >= runStarted)
        failUpdate("another updater of this product could not install the update: " + failure);
    else
        failUpdate("another updater of this product ended without installing the update");
}

void UpdaterWindow::timerCallback()
{
    showDetail();
    if (quitRequested)
    {
        askToQuit();
        return;
    }
    if (waitingForOther)
    {
        waitForOtherUpdater();
        if (quitRequested)
            askToQuit();
        return;
    }
    manager->UpdateStates();
    manager->ProcessFinishedInstalls();
    if (quitRequested)
    {
        askToQuit();
        return;
    }
    try
    {
        const ProductStatus status = manager->GetStatus(key());
        watchDownloadProgress(status);
        switch (status)
        {
        case ProductStatus::DownloadInProgress:
            panel.setProgress(downloadProgress());
            break;
        case ProductStatus::InstallError:
            if (!installLaunched)
                break;
            [[fallthrough]];
        case ProductStatus::DownloadError:
        case ProductStatus::Error:
            installEnded(status);
            break;
        case ProductStatus::InstallerAvailable:
            // A status reached without an event (a refused resumption found the file complete).
            launchAutomaticInstall();
            break;
        case ProductStatus::InstallInProgress:
        {
            const double installProgress = manager->GetProductInfo(key()).installer.installProgress.load();
            if (installProgress >= 0.0)
                panel.setProgress(installProgress);
            break;
        }
        default:
            break;
        }
    }
    catch (const std::out_of_range&)
    {
        std::cout << "Error: Product " << sku << " not found" << std::endl;
        failUpdate("the product's record was lost during the run");
    }
    if (quitRequested)
        askToQuit();
}

void UpdaterWindow::launchInstaller()
{
    manager->RefreshProduct(key());
    if (manager->LaunchInstall(key(), 0, "", "", ""))
    {
        // The installer opens for the user and must be able to come to the front; no second hand-over.
        setAlwaysOnTop(false);
        installFailureRecorded = false;
        panel.showButtons(false);
        panel.setMessage(installingText);
        panel.setProgress(-1.0);
    }
}

void UpdaterWindow::askToQuit()
{
    if (quitAsked || holdForReason())
        return;
    quitAsked = true;
    stopTimer();
    // The application's message loop ends; a window without an application (in tests) has none to end.
    if (juce::JUCEApplicationBase::getInstance() != nullptr)
        juce::JUCEApplicationBase::quit();
}

void UpdaterWindow::closeButtonPressed()
{
    closedByUser = true;
    if (!quitRequested)
        outcome.notInstalled(waitingForOther ? "the window was closed while another updater of this product ran"
                             : installLaunched ? "the window was closed before the install ended"
                                               : "the window was closed before the update was installed");
    askToQuit();
}

bool UpdaterWindow::holdForReason()
{
    if (closedByUser || !outcome.isFailure() || !isShowing())
        return false;
    const ReasonPause::Clock::time_point now = ReasonPause::Clock::now();
    if (reasonPause.started())
        return reasonPause.holds(now);
    if (!reasonPause.start(now))
        return false;
    panel.setDetail(outcome.line());
    // Told at once, not only once the pause is over: a run ended meanwhile has said why all the same.
    outcome.report();
    logLine(LogCategory::UpdateManager, LogLevel::Info, "The window shows why the update failed before the run ends");
    // The timer's ticks come back here and end the pause.
    startTimer(50);
    return true;
}

void UpdaterWindow::placeOnScreen()
{
    centreWithSize(getWidth(), getHeight());
    const int place = windowSlot.take(WindowSlot::defaultFolder());
    if (place <= 0)
        return;
    if (const juce::Displays::Display* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getBounds()))
        setBounds(WindowSlot::boundsFor(place, getBounds(), display->userArea));
    logLine(LogCategory::UpdateManager, LogLevel::Info, "Window place ", place, ": ", getX(), ", ", getY());
}

void UpdaterWindow::showDetail()
{
    // Once the update failed: while the run ends, and while a failed install waits for its user.
    if (outcome.isFailure() && (quitRequested || panel.buttonsShown()))
    {
        panel.setDetail(outcome.line());
        return;
    }
    if (quitRequested)
        return;
    try
    {
        const ProductStatus status = manager->GetStatus(key());
        const bool downloading = !waitingForOther && (status == ProductStatus::DownloadInProgress ||
                                                      status == ProductStatus::DownloadPaused ||
                                                      status == ProductStatus::DownloadInterrupted);
        const UpdateManager::ProductInfo& record = manager->GetProductInfo(key());
        panel.setDetail(downloading ? downloadDetail(record) : productDetail(record));
    }
    catch (const std::out_of_range&)
    {
        // No record (yet, or any more): the tick that finds it missing ends the run.
    }
}

std::string UpdaterWindow::productDetail(const UpdateManager::ProductInfo& record) const
{
    return DetailText::product(record.serverName.empty() ? record.scanned.name : record.serverName,
                               record.latestVersion);
}

std::string UpdaterWindow::downloadDetail(const UpdateManager::ProductInfo& record)
{
    const UpdateManager::BackgroundDownloader& downloader = *record.downloader;
    std::int64_t done = downloader.GetSize();
    std::int64_t total = -1;
    const std::int32_t item = downloader.GetIndex();
    if (item < 0)
    {
        // One installer: its size from the description, else from the server's answer once there is one.
        const std::int64_t expected = downloader.GetExpectedSize();
        total = record.installerSize > 0 ? static_cast<std::int64_t>(record.installerSize)
                : expected > 0 && expected >= done ? expected
                                                   : -1;
    }
    else
    {
        // A list of files: those before the current one are complete.
        const auto& queue = downloader.GetQueue();
        for (std::size_t i = 0; i < queue.size() && i < static_cast<std::size_t>(item); ++i)
            done += queue[i].size;
        total = downloader.GetTotal() > 0 ? downloader.GetTotal() : -1;
    }
    downloadRate.sample(TransferRate::Clock::now(), done);
    const std::optional<double> left = total >= 0 ? downloadRate.secondsLeft(total - done) : std::nullopt;
    return DetailText::downloading(productDetail(record), done, total, left);
}

} // namespace Corvane::Updater
