/*
 * Runs installs and uninstalls one at a time on a worker thread. `Push` puts a record in the input
 * queue and wakes the worker; `Run` pops it, lets `Process` carry it out according to its status,
 * and puts it in the finished queue for `PopFinished`. The mutex and condition variable serve the
 * wake-up alone. An exception from a procedure becomes an InstallError on that record, and the
 * loop goes on.
 */
#include "updatemanager/src/install/InstallThread.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/ThreadIdentity.h"
#include "platform/SystemRoot.h"
#include "updatemanager/src/helper/InstallHelperClient.h"
#include "updatemanager/src/install/ComponentMode.h"
#include "updatemanager/src/install/InstallLock.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/install/InstallStatus.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <exception>

namespace Corvane::UpdateManager {
namespace {

constexpr auto idleWait = std::chrono::milliseconds(500);

} // namespace

// `worker` is the last member declared, so the queues, the stop flag and the wake-up members exist
// before the thread starts to use them.
InstallThread::InstallThread() : worker([this] { Run(); }) {}

InstallThread::~InstallThread()
{
    stop.exchange(true);
    {
        // The worker tests its wake condition under this mutex. Taking it once after setting
        // `stop` means the worker either sees the flag or is already waiting, so the notify is not
        // lost.
        std::lock_guard<std::mutex> lock(wakeMutex);
    }
    wake.notify_one();
    // Waits for the record in progress to finish; records still queued are not processed.
    if (worker.joinable())
        worker.join();
}

bool InstallThread::Push(Installer* installer)
{
    boost::system::error_code ec;
    // A folder that cannot be created is only logged, and the record is queued all the same.
    if (!boost::filesystem::exists(Platform::productFolder(), ec) && !EnsureProductFolder())
        logLine(LogCategory::Install, LogLevel::Error, "Failed to create folder ");
    if (installer == nullptr)
        return false;
    if (!input.push(installer))
    {
        logLine(LogCategory::Install, LogLevel::Error, "Installer command for ", installer->installerFile,
                " failed to be pushed in the queue.");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
    }
    wake.notify_one();
    return true;
}

bool InstallThread::HasFinished() { return finished.read_available() > 0; }

Installer* InstallThread::PopFinished()
{
    Installer* installer = nullptr;
    return finished.pop(installer) ? installer : nullptr;
}

void InstallThread::Run()
{
    setCurrentThreadName("InstallThread");
    logLine(LogCategory::Install, LogLevel::Info, "Start install thread");
    while (!stop.load())
    {
        Installer* installer = nullptr;
        if (!input.pop(installer))
        {
            std::unique_lock<std::mutex> lock(wakeMutex);
            // Ends early on a stop or a new record, otherwise after 500 ms; either way the loop
            // tests `stop` again before it pops.
            wake.wait_for(lock, idleWait, [this] { return stop.load() || input.read_available() > 0; });
            continue;
        }
        if (installer == nullptr)
            continue;
        Process(*installer);
        finished.push(installer); // a full finished queue drops the record
    }
}

void InstallThread::Process(Installer& installer)
{
    // Wipes what an earlier run of the same record left, so that its outcome is not reported for
    // this one.
    installer.errorText.clear();
    installer.failure.clear();
    installer.handedToUserPath.clear();
    installer.handedToUser = false;
    try
    {
        switch (installer.status.load())
        {
        case ProductStatus::UninstallInProgress:
            Uninstall(installer);
            break;
        case ProductStatus::InstallInProgress:
        {
            // Installed the way it was downloaded.
            if (!InComponentMode(installer) && installer.selectedComponent.empty())
            {
                // Held until InstallSingleFile returns. If another process has the file, the
                // constructor throws and the handler below records the stop.
                const InstallLock lock(installer, installer.installerFile);
                InstallSingleFile(installer);
            }
            else
                InstallComponents(installer);
            break;
        }
        default:
            break;
        }
    }
    catch (const std::exception& e)
    {
        // The procedures turn the errors they expect into a status; anything else ends this record, never
        // the thread.
        logLine(LogCategory::Install, LogLevel::Error, "Install of ", installer.installerFile, " stopped: ", e.what());
        // Appended, so an earlier cause stays first. InstallFailureReason uses the first non-blank
        // line: "Unzip failed a.zip" followed by "Install stopped x" is reported as the unpacking
        // failure.
        installer.errorText += std::string("Install stopped ") + e.what() + "\n";
        installer.failure = {UpdateFailure::Code::Stopped, std::string("the install stopped: ") + e.what()};
        SetInstallStatus(installer, ProductStatus::InstallError);
    }
    // Installed or not, the downloaded files are free again for whoever comes next.
    installer.fileLocks.clear();
}

} // namespace Corvane::UpdateManager
