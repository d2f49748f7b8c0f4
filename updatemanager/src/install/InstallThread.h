#pragma once

#include "updatemanager/src/model/Installer.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Corvane::UpdateManager {

// The one worker that installs and uninstalls (use through CSingleton<InstallThread>). The update manager
// pushes a record's own installer (status 10 to install, 14 to uninstall) and later pops it back from the
// finished queue; in between only the worker writes its status, error text, progress and component states.
// Each queue has one producer and one consumer: the manager's thread pushes input and pops finished
// records, the worker does the opposite.
class InstallThread
{
public:
    InstallThread();
    virtual ~InstallThread();
    InstallThread(const InstallThread&) = delete;
    InstallThread& operator=(const InstallThread&) = delete;

    // Queues `installer` for the worker; false for a null installer or when 128 records already wait.
    // Asks the install helper to create the product folder first when it does not exist.
    bool Push(Installer* installer);

    // Whether a finished record waits to be taken back.
    bool HasFinished();

    // The oldest finished record, or null when there is none.
    Installer* PopFinished();

private:
    void Run();
    void Process(Installer& installer);

    using Queue = boost::lockfree::spsc_queue<Installer*, boost::lockfree::capacity<128>>;

    std::atomic<bool> stop{false};
    Queue input;
    Queue finished;
    // Only shortens the idle wait when a record arrives or the thread is stopped; the queues need no lock.
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::thread worker;
};

} // namespace Corvane::UpdateManager
