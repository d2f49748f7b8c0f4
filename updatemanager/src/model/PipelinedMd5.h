#pragma once

#include "updatemanager/src/model/Md5Digest.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::UpdateManager {

// An MD5 computed on a thread of its own while the caller goes on: the bytes fed are gathered into a
// block, and each full block is digested by that thread while the caller fills the next one. The bytes
// are copied, so the caller may reuse its memory at once. Same results as Md5Digest; one caller thread.
class PipelinedMd5
{
public:
    static constexpr std::size_t BlockSize = 512 * 1024;

    PipelinedMd5();
    // Waits for the block in hand, then ends the thread.
    ~PipelinedMd5();
    PipelinedMd5(const PipelinedMd5&) = delete;
    PipelinedMd5& operator=(const PipelinedMd5&) = delete;

    void restart();
    void update(const char* bytes, std::size_t count);
    // As Md5Digest::updateFromFile, on the caller's thread once the blocks fed before are digested.
    bool updateFromFile(const std::string& path, std::int64_t length);
    // The digest of every byte fed since the start (waits for the blocks in hand); feeding may go on.
    std::string hex();
    std::int64_t count() const { return fed; }

private:
    // Hands the filled block to the thread (waiting until it has finished the one before).
    void handOver();
    // Waits until the thread has digested every block handed over.
    void drain();
    void run();

    std::vector<char> filling;
    std::size_t filled = 0;
    std::int64_t fed = 0;

    // Shared with the thread, under `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> handed;
    std::size_t handedSize = 0;
    bool busy = false;
    bool stopping = false;
    Md5Digest digest; // written by the thread while `busy`, by the caller otherwise
    std::thread worker;
};

} // namespace Corvane::UpdateManager
