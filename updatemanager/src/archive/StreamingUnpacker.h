#pragma once

#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/archive/ArchiveLimits.h"
#include "updatemanager/src/archive/DestinationTree.h"
#include "updatemanager/src/archive/StagedPlaces.h"
#include "updatemanager/src/model/GrowingFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::UpdateManager {

struct LocalHeader;

// One local entry of an archive unpacked into the staging folder, as its local header describes it. The
// archive's directory is not there yet when it is staged: whoever commits it checks it against the directory.
struct StreamedEntry
{
    std::uint64_t headerOffset = 0; // where its local header starts in the archive
    std::string name;               // as the local header names it
    std::uint16_t flags = 0;        // general-purpose flags
    int method = 0;                 // 0 stored, 8 deflated
    std::uint64_t compressedSize = 0; // from the local header (its ZIP64 field where it marks 0xFFFFFFFF)
    std::uint64_t size = 0;
    std::uint32_t crc = 0;          // from the local header, checked against the bytes staged
    bool folder = false;            // its name ends with '/'
};

// Unpacks a ZIP archive while a download writes it: follows the file as a GrowingFile says it grows and
// unpacks its entries, in the order of their local headers, into a private staging folder, so that the
// unpack ends about when the download does. Everything it cannot settle from a local header alone (data
// descriptors, encryption, other methods, a name or place the checked unpacker refuses, the limits, too
// little room beside the rest of the download) stops it there; the rest of the archive is then unpacked from
// the whole file. Kinds and permission bits are only
// in the directory: every entry whose name does not end with '/' is staged as a file with mode 0600 (a link
// as a file holding its target), and making links and setting bits is the committer's.
//
// A new generation of the file drops every staged entry whose bytes reach beyond what the generation keeps,
// and unpacking picks up again from the start of the first entry dropped.
class StreamingUnpacker
{
public:
    struct Result
    {
        std::vector<StreamedEntry> entries; // staged, in the order of the archive
        std::uint64_t stoppedAt = 0;        // the offset of the header or record it stopped at
        std::string stopReason;             // "cancelled" after cancel()
        bool failed = false;   // an entry's data is damaged or the archive or staging could not be used
        bool complete = false; // it reached the archive's directory: every entry before it is staged
        std::uint64_t generation = 0; // the generation of the file that the entries were read from
    };

    // Follows the archive at `archivePath` (opened once, refused unless a regular file) as `source` says it
    // grows, and unpacks its entries into the folder `stagingTree` (made when missing); `archiveSize` is the
    // size the download announces, for the limits.
    StreamingUnpacker(std::shared_ptr<const GrowingFile> source, std::string archivePath, std::string stagingTree,
                      ArchiveLimits limits, std::uint64_t archiveSize);
    // Cancels and waits for the thread.
    ~StreamingUnpacker();
    StreamingUnpacker(const StreamingUnpacker&) = delete;
    StreamingUnpacker& operator=(const StreamingUnpacker&) = delete;

    // Starts unpacking on a thread of its own; once only.
    void start();
    // Stops the thread soon, also while it waits for bytes; the entry it was writing is not left behind.
    void cancel();
    // Waits until the thread has done what it can: reached the archive's directory, stopped at what it cannot
    // settle, failed, or was cancelled; then returns what it staged. After stopping it keeps following the
    // file until the download ended (a new generation may undo the stop), or until this is called. While it
    // waits for bytes of a download that was abandoned, only cancel() ends the wait.
    // With `leaveTheRest`, once the download ended it stops at the next entry's header (the one being
    // written is finished), so that whoever unpacks the rest from the whole file can use more than one
    // processor for it.
    Result finish(bool leaveTheRest = false);
    // Unpacked bytes written so far, for showing progress (bytes of dropped entries taken off again).
    std::uint64_t bytesWritten() const { return written.load(); }

private:
    struct Staged
    {
        StreamedEntry entry;
        std::vector<std::string> elements; // its place below the staging folder
        std::uint64_t end = 0;             // the archive offset just past its data
    };
    enum class Interruption
    {
        None,
        Restarted, // the file began a new generation
        Cancelled,
        Ended // the file ended before the bytes needed
    };
    enum class Step
    {
        Next,        // the entry is staged, the next header follows
        Stopped,     // `result` tells where and why
        Interrupted, // `interruption` tells why
    };

    // The thread: opens the archive and the staging folder, then follows the file; never throws.
    void run() noexcept;
    bool open();
    // Unpacks entry after entry, taking back what a new generation undoes, until cancelled or the file ended.
    void follow();
    // Reads the header or record at `offset` and unpacks its entry.
    Step unpackNext();
    Step unpackEntry(const LocalHeader& header, const std::string& nameAndExtra);
    // Why an entry cannot be unpacked before the archive is whole; empty when it can.
    std::string unsettled(const Staged& entry, std::uint64_t dataStart) const;
    // When the limits bound the room: why staging the entry (of `size` unpacked bytes) now could leave the
    // download too little room on its disk for the rest of the archive and its confirmation; empty when it
    // cannot. The rest of the archive is then unpacked once the download is whole, within the room left.
    std::string crowdsTheDownload(const Staged& entry, std::uint64_t size) const;
    // Writes the entry below the staging folder and takes it into `staged`.
    Step stage(Staged entry, std::uint64_t dataStart);
    bool writeFile(const ArchiveEntry& placed, std::uint64_t& counted, ArchiveFault& fault);
    // Waits until the file holds the bytes before `end` in the generation followed; false with the
    // `interruption` when it cannot.
    bool waitForBytes(std::uint64_t end);
    // Reads `count` bytes at `at` once they are there; false with the `interruption` when it cannot, or
    // when a new generation began while it read them (they may be of either).
    bool readAt(std::uint64_t at, char* bytes, std::size_t count);
    bool sameGeneration();
    // After a stop: waits for a new generation (true) until the file ended, finish() or cancel() (false).
    bool watchAfterStop();
    // Sleeps a little while the download is abandoned (the file's own wait does not wait then).
    void idle(bool untilFinishing);
    void wake();
    // Takes a new generation: drops the entries it does not keep whole and goes back to the first of them.
    void rewind();
    void drop(const Staged& entry);
    // Removes the parent folders of `elements` that no staged entry takes and that are empty: those that
    // only an entry dropped or not staged needed.
    void removeParents(const std::vector<std::string>& elements) const;
    Step stop(const std::string& reason, bool failed = false);

    const std::shared_ptr<const GrowingFile> source;
    const std::string archivePath;
    const std::string stagingTree;
    const ArchiveLimits limits;
    const std::uint64_t archiveSize;

    std::thread thread;
    bool started = false;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finishing{false};
    std::atomic<bool> leavingTheRest{false};
    std::atomic<std::uint64_t> written{0};
    std::mutex idleMutex;
    std::condition_variable idleWake;

    // The thread's own until it is joined.
    Platform::UniqueDescriptor archive;
    Platform::UniqueDescriptor stagingRoot;
    DestinationTree tree;
    std::uint64_t generation = 0;
    std::uint64_t offset = 0;     // of the header being read
    std::string reading;          // what is being read, for the reason when the file ends inside it
    std::uint64_t unpackedTotal = 0; // announced by the entries staged
    std::vector<Staged> staged;
    StagedPlaces places;
    Interruption interruption = Interruption::None;
    Result result;
};

} // namespace Corvane::UpdateManager
