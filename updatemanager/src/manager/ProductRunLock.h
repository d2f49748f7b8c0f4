#pragma once

#include "updatemanager/src/model/FileLock.h"
#include "updatemanager/src/model/ProductKey.h"

#include <chrono>
#include <string>

namespace Corvane::UpdateManager {

// Marks one product as being updated by this process, so that two updaters of the same product never
// download and install it side by side: an exclusive lock on a file of the download folder named after
// the product, held from the start of a run until the process ends (its descriptor never passes to a
// program started or exec'd). The file's content is the outcome the holder leaves for an updater that
// waits: "installed VERSION" once it has installed VERSION, "failed REASON" once its install has failed
// (it may then wait for its user), nothing otherwise (a holder that stopped without installing, or
// crashed, leaves it empty).
class ProductRunLock
{
public:
    enum class Result
    {
        Taken,  // this process now updates the product
        Busy,   // another process holds it
        Error,  // the lock file cannot be used (see GetError); the run goes on unguarded
    };

    ProductRunLock(const std::string& downloadFolder, const ProductKey& key);

    // Tries to take the lock without waiting. `Taken` also reads what the previous holder left (see
    // `InstalledByPrevious`); a run that goes on then clears it with `Claim`.
    Result TryTake();
    bool IsHeld() const { return lock.IsHeld(); }

    // Clears the outcome that the previous holder left: this run now decides it.
    void Claim();
    // Records that this run installed `version` (an updater waiting for this one then ends as updated).
    void RecordInstalled(const std::string& version);
    // Records that this run's install failed because of `reason`, while this run goes on.
    void RecordFailed(const std::string& reason);
    // The version the previous holder recorded as installed, or empty.
    const std::string& InstalledByPrevious() const { return installedByPrevious; }
    // Why the previous holder recorded that its install failed, or empty.
    const std::string& FailureOfPrevious() const { return failureOfPrevious; }
    // When the previous holder recorded its outcome (when it recorded one): an outcome recorded after a run
    // began comes from an updater that held the lock during that run.
    std::chrono::system_clock::time_point PreviousOutcomeTime() const { return previousAt; }
    // While another process holds the lock: the failure it recorded, or empty.
    std::string FailureOfHolder() const;

    const std::string& GetPath() const { return path; }
    const std::string& GetError() const { return lock.GetError(); }

    // The lock file's name for a product: its type and id, with every byte outside [A-Za-z0-9._-] written
    // as "%XX", so that no id can name another place.
    static std::string FileName(const ProductKey& key);

private:
    std::string path;
    FileLock lock;
    std::string installedByPrevious;
    std::string failureOfPrevious;
    std::chrono::system_clock::time_point previousAt;
};

} // namespace Corvane::UpdateManager
