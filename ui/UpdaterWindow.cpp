#include "ui/UpdaterWindow.h"

#include "updatemanager/src/net/BackgroundDownloader.h"
#include "updatemanager/src/net/BuiltInTexts.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace Corvane::Updater {

using UpdateManager::LaunchFlags::Restart;
using UpdateManager::ProductStatus;

namespace {

const juce::String downloadingText = "Downloading latest version...";
const juce::String installingText = "Install in progress...";
const juce::String updateFailedText = "Update failed.";
const juce::String installFailedText = "Install failed.";

UpdateManager::UpdateManager::RequestHeaders AffinityHeaders(const std::string& affinity)
{
    UpdateManager::UpdateManager::RequestHeaders headers;
    if (!affinity.empty())
        headers[UpdateManager::affinityHeaderName()] = affinity;
    return headers;
}

} // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xFFFFFFFF), juce::DocumentWindow::allButtons, true)
{
}

UpdaterWindow::UpdaterWindow(const std::string& sku_, const std::string& serverUrl, const std::string& affinity)
    : juce::DocumentWindow("Auto Update", juce::Colour(0xFFD3D3D3), juce::DocumentWindow::closeButton, true),
      panel("main", [this] { launchInstaller(); }, [this] { closeButtonPressed(); }),
      manager(std::make_unique<UpdateManager::UpdateManager>(
          "", serverUrl.empty() ? UpdateManager::defaultServerUrl() : serverUrl, "mac", 0, AffinityHeaders(affinity))),
      sku(sku_)
{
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
            return false;
    }
    catch (const std::out_of_range&)
    {
        return false;
    }
    if (!manager->LaunchDownload(key(), Restart, "", ""))
        return false;

    panel.setMessage(downloadingText);
    setUsingNativeTitleBar(false);
    setTitleBarHeight(46);
    setTitleBarTextCentred(true);
    setContentNonOwned(&panel, true);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    toFront(true);
    setAlwaysOnTop(true);
    startTimer(50);
    return true;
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

void UpdaterWindow::failUpdate()
{
    panel.setMessage(updateFailedText);
    quitRequested = true;
    relaunch = true;
}

void UpdaterWindow::showInstallFailed()
{
    panel.setMessage(installFailedText);
    panel.showButtons(true);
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

void UpdaterWindow::OnEvent(const UpdateManager::ProductChangedEvent&)
{
    if (quitRequested)
    {
        askToQuit();
        return;
    }
    ProductStatus status;
    try
    {
        status = manager->GetStatus(key());
    }
    catch (const std::out_of_range&)
    {
        // Handled by the next tick, as a product that went missing.
        return;
    }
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
    {
        const std::uint32_t before = retryCount++;
        if (before > 4)
        {
            panel.setProgress(0.0);
            failUpdate();
            break;
        }
        const bool resumed = manager->LaunchDownload(key(), 0, "", "");
        juce::Thread::sleep(200);
        // A refused resumption ends the update, unless the download turned out to be complete already
        // (the tick then launches the install).
        if (!resumed && manager->GetStatus(key()) != ProductStatus::InstallerAvailable)
        {
            panel.setProgress(0.0);
            failUpdate();
        }
        break;
    }
    case ProductStatus::InstallError:
        if (!installLaunched)
        {
            std::cout << "Update status not handled: " << static_cast<std::int32_t>(status) << std::endl;
            break;
        }
        [[fallthrough]];
    case ProductStatus::DownloadError:
    case ProductStatus::Error:
        panel.setProgress(0.0);
        if (installLaunched)
            showInstallFailed();
        else
            failUpdate();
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
        manager->CancelDownload(key());
        relaunch = true;
        installSucceeded = true;
        quitRequested = true;
        askToQuit();
        break;
    default:
        std::cout << "Update status not handled: " << static_cast<std::int32_t>(status) << std::endl;
        break;
    }
    if (quitRequested)
        askToQuit();
}

void UpdaterWindow::timerCallback()
{
    if (quitRequested)
    {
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
            if (installLaunched)
                showInstallFailed();
            else
            {
                quitRequested = true;
                relaunch = true;
            }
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
        panel.setMessage(updateFailedText);
        quitRequested = true;
        relaunch = true;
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
        panel.showButtons(false);
        panel.setMessage(installingText);
        panel.setProgress(-1.0);
    }
}

void UpdaterWindow::askToQuit()
{
    if (quitAsked)
        return;
    quitAsked = true;
    stopTimer();
    // The application's message loop ends; a window without an application (in tests) has none to end.
    if (juce::JUCEApplicationBase::getInstance() != nullptr)
        juce::JUCEApplicationBase::quit();
}

void UpdaterWindow::closeButtonPressed()
{
    askToQuit();
}

} // namespace Corvane::Updater
