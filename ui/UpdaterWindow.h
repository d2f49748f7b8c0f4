#pragma once

#include "ui/ReasonPause.h"
#include "ui/RunOutcome.h"
#include "ui/TransferRate.h"
#include "ui/UpdaterPanel.h"
#include "ui/WindowSlot.h"
#include "updatemanager/src/manager/ProductRunLock.h"
#include "updatemanager/src/manager/UpdateManager.h"
#include "updatemanager/src/model/IEventListener.h"
#include "updatemanager/src/model/ProductEvents.h"
#include "updatemanager/src/signing/UpdateKeys.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Corvane::Updater {

// The one window of a run: it owns the update manager and drives the update of one product from its
// 50 ms timer and the product's change events, shows the progress, and tells the application at the end
// whether (and how) to relaunch the product. A failed run keeps the window up for a moment with the reason
// shown before it ends (see ReasonPause); the window takes a place on the screen that the windows of the
// user's other updaters leave free (see WindowSlot).
class UpdaterWindow : public juce::DocumentWindow,
                      private juce::Timer,
                      public UpdateManager::IEventListener<UpdateManager::ProductChangedEvent>
{
public:
    // A second window for log lines, created with the main window and never shown; closing only hides it.
    class SecondaryWindow : public juce::DocumentWindow
    {
    public:
        SecondaryWindow();
        void closeButtonPressed() override { setVisible(false); }
    };

    // `keys`: what releases are checked against; null as with no key configured (nothing is checked).
    UpdaterWindow(const std::string& sku, const std::string& serverUrl, const std::string& affinity,
                  std::shared_ptr<const UpdateManager::UpdateKeys> keys = nullptr);
    ~UpdaterWindow() override;

    // Registers the product and starts its download, then shows the window. False (and no window shown)
    // when there is nothing to update or the download is refused: the run ends with exit code 1. A release
    // that its rollout does not offer to this installation yet ends the run at once, with no window shown,
    // as an up-to-date product: relaunched without updates turned off. With no
    // download folder that can be used, or update keys that exist but cannot be used, the window shows and
    // the run ends as a failed update at once. While another updater of the same product runs, nothing is
    // downloaded: the window waits for its outcome.
    virtual bool start();
    virtual void stop();

    void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
    void closeButtonPressed() override;

    // Read by the application at the end of the run.
    bool relaunch = false;
    bool installSucceeded = false;

    // Why the run did not install the update, told by the application at the end.
    RunOutcome& getOutcome() { return outcome; }

    // For tests.
    UpdaterPanel& getPanel() { return panel; }
    UpdateManager::UpdateManager& getManager() { return *manager; }
    bool isQuitRequested() const { return quitRequested; }
    // Whether the run has asked the message loop to stop (after the reason's pause, when there is one).
    bool isQuitAsked() const { return quitAsked; }
    int getPlace() const { return windowSlot.index(); }
    void tick() { timerCallback(); }

private:
    void timerCallback() override;
    // Decorates, places and shows the window, and starts its timer.
    void showOnScreen();
    // Ends the run, without showing the window, when the release is not offered to this installation yet.
    void endNotOffered();
    // Ends the run, without showing the window, when the product is at the described release already.
    void endUpToDate();
    // Ends the run without a window, the product relaunched as up to date.
    void endWithNothingToDo();
    void launchInstaller();
    UpdateManager::ProductKey key() const { return {sku, type}; }
    double downloadProgress();
    // Ends the run as a failed update because of `reason`: the product is relaunched with updates off.
    void failUpdate(const std::string& reason);
    // Tells the run's outcome as a failed update because of `reason`: as one that the user can mend (too
    // little room) when that is the record's failure, else as an update not installed.
    void tellFailure(const std::string& reason);
    void showInstallFailed();
    void launchAutomaticInstall();
    void handleStatus(UpdateManager::ProductStatus status);
    void resumeDownload();
    void installEnded(UpdateManager::ProductStatus status);
    // The record's own failure reason, or `fallback` when it has none.
    std::string reasonOr(const std::string& fallback);
    // Takes the product for this run; false when another updater holds it (this one then waits) or has
    // just installed it.
    bool claimProduct();
    // While another updater of the product runs: ends this run once it has ended, with its outcome.
    void waitForOtherUpdater();
    void endAfterOtherUpdater();
    // Whether the updater that held the product before this one installed the release this one would.
    bool installedByOther() const;
    // The same, recorded after this run began: an updater that held the product while this one started.
    bool installedDuringThisRun() const;
    // Fails the update when the download has made no progress for too long, across resumptions.
    void watchDownloadProgress(UpdateManager::ProductStatus status);
    // Asks the message loop to stop, once; a failed run shows why first (holdForReason).
    void askToQuit();
    // Whether the end of a failed run waits while the reason is shown: it starts the pause the first time,
    // then holds until its end (or until the user closes the window). No pause without a window on screen.
    bool holdForReason();
    // Centres the window, or moves it to the place that the user's other updaters left free.
    void placeOnScreen();
    // The detail line under the progress bar: the reason once the update failed, else the product and
    // version, with the download's progress while it downloads.
    void showDetail();
    std::string productDetail(const UpdateManager::ProductInfo& record) const;
    std::string downloadDetail(const UpdateManager::ProductInfo& record);

    UpdaterPanel panel;
    SecondaryWindow logWindow;
    std::unique_ptr<UpdateManager::UpdateManager> manager;
    std::string sku;
    std::string type = "soft";
    bool installLaunched = false;
    bool quitRequested = false;
    bool quitAsked = false;
    // A non-silent install launched from the button runs: the buttons stay hidden until it ends.
    bool manualInstallRunning = false;
    std::uint32_t retryCount = 0;
    RunOutcome outcome;
    std::unique_ptr<UpdateManager::ProductRunLock> runLock;
    bool waitingForOther = false;
    // Where the download stood when it last made progress, and when: a download that makes none for
    // `stallLimit` (its resumptions included) ends the update.
    std::int32_t lastProgressItem = -1;
    std::int64_t lastProgressSize = 0;
    std::chrono::steady_clock::time_point lastProgressAt;
    std::chrono::seconds stallLimit;
    std::int64_t lowSpeedBytes;
    bool installFailureRecorded = false;
    std::shared_ptr<const UpdateManager::UpdateKeys> keys;
    // When this run began: an outcome that another updater recorded since then counts for this run.
    std::chrono::system_clock::time_point runStarted = std::chrono::system_clock::now();
    // Why the download was last interrupted or paused.
    std::string lastInterruption;
    TransferRate downloadRate;
    ReasonPause reasonPause;
    // The window's close button or "Quit" ended the run: no pause for the reason, which the user has seen.
    bool closedByUser = false;
    WindowSlot windowSlot;
};

} // namespace Corvane::Updater
