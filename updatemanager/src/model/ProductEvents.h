#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Published after every local-data computation.
struct ProductListChangedEvent
{
};

// A product's status changed, its installer was set up, or an install or uninstall ended.
struct ProductChangedEvent
{
    std::string id;
    std::string type;
};

// A download runs, paused, was interrupted or completed. `progress` is 0.0 to 1.0, 100.0 on completion.
struct DownloadProgressEvent
{
    std::string id;
    std::string type;
    double progress = 0.0;
    bool completed = false;
    bool interrupted = false;
};

// The install thread handed back a finished installer.
struct InstallFinishedEvent
{
    std::string id;
    std::string type;
    bool success = false;
    bool uninstall = false;
};

} // namespace Corvane::UpdateManager
