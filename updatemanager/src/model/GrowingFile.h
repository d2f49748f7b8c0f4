#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Corvane::UpdateManager {

// A file that one thread writes from its start to its end (a download) while others read what it holds
// already. The writer tells how far the file holds final bytes; a reader waits for the bytes it needs.
//
// Every (re)start of the writer opens a new generation and says how many bytes at the file's start it keeps
// from before (`kept`): bytes below that are never written again in that generation, bytes from there on are
// written anew, possibly different from what a reader saw. A reader that met a new generation keeps what it
// read below `kept` and reads the rest again. `available` never counts bytes that are still only in the
// writer's buffers: a reader may take the bytes below it as the file's final bytes for that generation.
class GrowingFile
{
public:
    struct State
    {
        std::uint64_t generation = 0;
        std::uint64_t kept = 0;      // bytes kept from the previous generation
        std::uint64_t available = 0; // bytes the file holds, final for this generation
        bool ended = false;          // the writer reached the end of the file (available is its size)
        bool abandoned = false;      // the writer gave up: no more bytes will come in this run
    };

    // Writer's side. A new generation keeping `kept` bytes (0 when the file is written again from its start).
    void restart(std::uint64_t kept);
    // The file now holds `available` final bytes (never less than before in one generation).
    void grew(std::uint64_t available);
    // The writer wrote the last byte: `size` bytes in all.
    void ended(std::uint64_t size);
    // No more bytes will come (the download failed, was paused or stopped); a later restart clears it.
    void abandon();

    // Reader's side.
    State state() const;
    // Waits until the file holds `end` bytes in generation `generation`, the generation changes, the writer
    // ends or abandons, or `timeout` passes; returns the state then.
    State waitFor(std::uint64_t end, std::uint64_t generation, std::chrono::milliseconds timeout) const;
    // Wakes every waiting reader (so that it can notice a stop request of its own).
    void wakeReaders() const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    State current;
};

} // namespace Corvane::UpdateManager
