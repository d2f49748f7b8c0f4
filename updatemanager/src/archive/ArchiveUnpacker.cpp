#include "updatemanager/src/archive/ArchiveUnpacker.h"

#include "updatemanager/src/archive/ArchiveRoom.h"
#include "updatemanager/src/archive/CheckedArchive.h"
#include "updatemanager/src/archive/DescriptorReadBuffer.h"
#include "updatemanager/src/archive/DestinationTree.h"
#include "updatemanager/src/archive/EntryContentBuffer.h"
#include "updatemanager/src/archive/StagingFolder.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_set>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

using Kind = ArchiveEntry::Kind;

// A fault raised by the ZIP reader while writing: the archive's data is damaged.
ArchiveFault DamagedArchive(const std::string& why)
{
    return ArchiveFault{std::string(), "damaged archive: " + why, false};
}

// What writes an archive's entries: where to, read from where (`descriptor`, or the archive's own stream
// when it is -1), by how many threads, and who is told of the bytes written.
struct Writing
{
    const CheckedArchive& archive;
    const DestinationTree& tree;
    int descriptor;
    unsigned workers;
    std::function<void(std::size_t)> wrote;
    // File entries that the tree holds already, unpacked before from their local headers.
    const std::unordered_set<const ArchiveEntry*>* ready = nullptr;
};

// The archive's file entries that `prepared` unpacked already (into `ready`): each one prepared must be an
// entry of the directory whose local header starts at the same place, with the same name, method, sizes and
// CRC-32 (a folder: the same name). False with the first that is not.
bool MatchPrepared(const CheckedArchive& archive, const std::vector<StreamedEntry>& prepared,
                   std::unordered_set<const ArchiveEntry*>& ready, ArchiveFault& fault)
{
    std::map<std::uint64_t, const ArchiveEntry*> byHeader;
    for (const ArchiveEntry& entry : archive.entries())
        byHeader[static_cast<std::uint64_t>(entry.header->getStartPos())] = &entry;
    for (const StreamedEntry& streamed : prepared)
    {
        const auto found = byHeader.find(streamed.headerOffset);
        if (found == byHeader.end())
        {
            fault = ArchiveFault{streamed.name, "its local header is not in the archive's directory"};
            return false;
        }
        const ArchiveEntry& entry = *found->second;
        const bool folder = entry.kind == Kind::Folder;
        if (streamed.name != entry.name || streamed.folder != folder ||
            (!folder && (streamed.method != entry.method || streamed.compressedSize != entry.compressedSize ||
                         streamed.size != entry.size || streamed.crc != entry.crc)))
        {
            fault = ArchiveFault{entry.name, "its local header does not match the archive's directory"};
            return false;
        }
        if (entry.kind == Kind::File)
            ready.insert(&entry);
    }
    return true;
}

// Writes one file entry, reading it from the descriptor (at positions of its own, so that several threads
// can at once) or from the archive's own stream.
bool WriteFile(const Writing& writing, const ArchiveEntry& entry, ArchiveFault& fault)
{
    if (writing.ready != nullptr && writing.ready->count(&entry) != 0)
        return writing.tree.keepFile(entry, fault);
    try
    {
        if (writing.descriptor >= 0)
        {
            EntryContentBuffer buffer(writing.descriptor, entry);
            std::istream content(&buffer);
            return writing.tree.writeFile(entry, content, [&buffer] { return buffer.crcValid(); }, fault,
                                          writing.wrote);
        }
        const auto content = writing.archive.content(entry);
        return writing.tree.writeFile(entry, *content, [&content] { return content->crcValid(); }, fault,
                                      writing.wrote);
    }
    catch (const Poco::Exception& e)
    {
        fault = DamagedArchive(e.displayText());
    }
    catch (const std::exception& e)
    {
        fault = DamagedArchive(e.what());
    }
    return false;
}

// Writes the archive's files on the writing's threads (the calling one among them), each taking the next
// file not yet taken; from the archive's own stream on the calling thread alone. After the first fault no
// thread takes a further file.
bool WriteFiles(const Writing& writing, ArchiveFault& fault)
{
    std::vector<const ArchiveEntry*> files;
    for (const ArchiveEntry& entry : writing.archive.entries())
    {
        if (entry.kind == Kind::File)
            files.push_back(&entry);
    }
    // Never more threads than files (nor than a few dozen).
    const auto most = static_cast<unsigned>(std::min<std::size_t>(files.size(), 64));
    const unsigned workers = writing.descriptor < 0 ? 1u : std::max(1u, std::min(writing.workers, most));
    if (workers > 1)
    {
        // The largest first, so that the threads end together.
        std::stable_sort(files.begin(), files.end(),
                         [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->size > b->size; });
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex faultMutex;
    bool failed = false;
    const auto fail = [&](const ArchiveFault& met) {
        const std::lock_guard<std::mutex> lock(faultMutex);
        if (!failed)
            fault = met;
        failed = true;
        stopped.store(true);
    };
    const auto work = [&] {
        try
        {
            while (!stopped.load())
            {
                const std::size_t taken = next.fetch_add(1);
                if (taken >= files.size())
                    return;
                ArchiveFault met;
                if (!WriteFile(writing, *files[taken], met))
                {
                    fail(met);
                    return;
                }
            }
        }
        catch (const std::exception& e)
        {
            fail(DamagedArchive(e.what()));
        }
    };

    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < workers; ++i)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // fewer threads do the same work
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    return !failed;
}

// Writes every entry; the folders get their own bits at the end when `folderBits` (a staged tree leaves them
// to the commit).
bool Write(const Writing& writing, bool folderBits, ArchiveFault& fault)
{
    const CheckedArchive& archive = writing.archive;
    const DestinationTree& tree = writing.tree;
    const auto& entries = archive.entries();
    // Folders first, in the order of their names (a folder before what it holds); then the files; links
    // last, so that no entry of the archive is ever written below one of its links.
    for (const ArchiveEntry& entry : entries)
    {
        if (entry.kind == Kind::Folder && !tree.makeFolder(entry, fault))
            return false;
    }
    if (!WriteFiles(writing, fault))
        return false;
    for (const ArchiveEntry& entry : entries)
    {
        if (entry.kind == Kind::Link && !tree.makeLink(entry, fault))
            return false;
    }
    // The folders' own bits last, the deepest first, so that a folder closed to writing is filled before.
    for (auto it = entries.rbegin(); it != entries.rend() && folderBits; ++it)
    {
        if (it->kind == Kind::Folder && !tree.applyFolderPermissions(*it, fault))
            return false;
    }
    return true;
}

// Tells `options.progress` of each piece written, with the bytes written so far of all the files announce.
std::function<void(std::size_t)> ProgressOf(const CheckedArchive& archive, const UnpackOptions& options,
                                            std::atomic<std::uint64_t>& written)
{
    if (!options.progress)
        return {};
    std::uint64_t total = 0;
    for (const ArchiveEntry& entry : archive.entries())
        total += entry.kind == Kind::File ? entry.size : 0;
    if (options.prepared != nullptr)
    {
        for (const StreamedEntry& streamed : *options.prepared)
            written += streamed.folder ? 0 : streamed.size;
    }
    return [&options, &written, total](std::size_t piece) { options.progress(written += piece, total); };
}

// Whether what is left to write of the checked archive fits in the room of its disk (when `limits` bound it);
// otherwise a fault that says how much room it takes and how much it lacks. Nothing is written for it.
bool FitsTheDisk(const CheckedArchive& archive, const std::string& destination, const ArchiveLimits& limits,
                 const UnpackOptions& options, const std::unordered_set<const ArchiveEntry*>& ready,
                 ArchiveFault& fault)
{
    if (!limits.room)
        return true;
    using Staging = ArchiveRoom::Staging;
    const Staging staging = options.staging != nullptr        ? Staging::Made
                            : !options.stagingParent.empty() ? Staging::New
                                                             : Staging::None;
    const ArchiveRoom room =
        ArchiveRoom::of(archive.entries(), destination, *limits.room, staging, options.prepared, ready);
    if (room.toWrite <= limits.room->free)
        return true;
    fault = ArchiveFault{std::string(),
                         "it takes " + std::to_string(room.all) + " bytes of room on its disk, of which " +
                             std::to_string(room.toWrite) + " are still to be written, while " +
                             std::to_string(limits.room->free) + " are free",
                         false, true};
    fault.noRoom = true;
    fault.roomNeeded = room.all;
    fault.roomMissing = room.toWrite - limits.room->free;
    return false;
}

// Writes the checked archive into a staging folder, then commits it into `tree`.
bool WriteStaged(const Writing& direct, const std::string& destination, const UnpackOptions& options,
                 ArchiveFault& fault)
{
    StagingFolder created;
    StagingFolder& staging = options.staging != nullptr ? *options.staging : created;
    if (options.staging == nullptr &&
        !created.create(StagingParent(options.stagingParent, destination), options.stagingLabel, fault.reason))
        return false;
    const Writing staged{direct.archive, staging.tree(), direct.descriptor, direct.workers, direct.wrote, direct.ready};
    return Write(staged, false, fault) && staging.commit(direct.tree, destination, direct.archive.entries(), fault);
}

bool Unpack(std::istream& in, int descriptor, const std::string& destination, const ArchiveLimits& limits,
            const UnpackOptions& options, ArchiveFault& fault)
{
    CheckedArchive archive(in);
    if (!archive.check(limits, fault))
        return false;
    DestinationTree tree;
    if (!tree.open(destination, fault.reason))
    {
        // No fault of the archive's: its destination cannot be reached.
        fault.refused = false;
        return false;
    }
    const auto& entries = archive.entries();
    for (const ArchiveEntry& entry : entries)
    {
        if (!tree.checkPlace(entry, fault))
            return false;
    }
    // A link that would leave through a link the destination holds is refused here, before anything is
    // written; making it checks again, in case the destination changed meanwhile.
    const LinkLookup destinationLinks = [&tree](const std::vector<std::string>& path) { return tree.linkAt(path); };
    if (!archive.checkLinksThrough(destinationLinks, fault))
        return false;
    std::unordered_set<const ArchiveEntry*> ready;
    if (options.prepared != nullptr && !MatchPrepared(archive, *options.prepared, ready, fault))
        return false;
    if (!FitsTheDisk(archive, destination, limits, options, ready, fault))
        return false;

    fault.refused = false; // from here on, also when the ZIP reader throws
    std::atomic<std::uint64_t> written{0};
    const Writing writing{archive, tree, descriptor, options.workers, ProgressOf(archive, options, written), &ready};
    const bool staged = !options.stagingParent.empty() || options.staging != nullptr;
    const bool done = staged ? WriteStaged(writing, destination, options, fault) : Write(writing, true, fault);
    fault.refused = false;
    return done;
}

bool GuardedUnpack(std::istream& in, int descriptor, const std::string& destination, const ArchiveLimits& limits,
                   const UnpackOptions& options, ArchiveFault& fault)
{
    fault = ArchiveFault{};
    try
    {
        return Unpack(in, descriptor, destination, limits, options, fault);
    }
    catch (const Poco::Exception& e)
    {
        fault.entry.clear();
        fault.reason = "damaged archive: " + e.displayText();
    }
    catch (const std::exception& e)
    {
        fault.entry.clear();
        fault.reason = std::string("damaged archive: ") + e.what();
    }
    return false;
}

} // namespace

bool UnpackArchive(std::istream& in, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault)
{
    UnpackOptions options;
    options.workers = 1;
    return GuardedUnpack(in, -1, destination, limits, options, fault);
}

bool UnpackArchive(int descriptor, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault, unsigned workers)
{
    UnpackOptions options;
    options.workers = workers;
    return UnpackArchive(descriptor, destination, limits, fault, options);
}

bool UnpackArchive(int descriptor, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault, const UnpackOptions& options)
{
    DescriptorReadBuffer buffer(descriptor);
    std::istream in(&buffer);
    return GuardedUnpack(in, descriptor, destination, limits, options, fault);
}

} // namespace Corvane::UpdateManager
