#pragma once

#include <cstdint>

namespace Corvane::UpdateManager {

// State of a BackgroundDownloader.
enum class DownloadStatus : std::int32_t
{
    Idle = 0,        // set when a download is started; stays so when nothing is transferred
    Downloading = 1, // a transfer is running (in list mode also: the next item is about to start)
    Interrupted = 2, // the transfer broke off; the partial file stays and can be resumed
    Paused = 3,      // stopped on request; the partial file stays
    Complete = 4,    // the single item, or every item of the list, was downloaded and verified
    Failed = 5,      // verification failed (the file is removed) or an error with too little on disk
};

const char* DownloadStatusName(DownloadStatus status);

} // namespace Corvane::UpdateManager
