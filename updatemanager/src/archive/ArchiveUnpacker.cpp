#include "updatemanager/src/archive/ArchiveUnpacker.h"

#include "updatemanager/src/archive/CheckedArchive.h"
#include "updatemanager/src/archive/DescriptorReadBuffer.h"
#include "updatemanager/src/archive/DestinationTree.h"
#include "updatemanager/src/archive/EntryContentBuffer.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <atomic>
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

// Writes one file entry, reading it from `descriptor` (at positions of its own, so that several threads can
// at once) or, when it is -1, from the archive's own stream.
bool WriteFile(const CheckedArchive& archive, const DestinationTree& tree, const ArchiveEntry& entry,
               int descriptor, ArchiveFault& fault)
{
    try
    {
        if (descriptor >= 0)
        {
            EntryContentBuffer buffer(descriptor, entry);
            std::istream content(&buffer);
            return tree.writeFile(entry, content, [&buffer] { return buffer.crcValid(); }, fault);
        }
        const auto content = archive.content(entry);
        return tree.writeFile(entry, *content, [&content] { return content->crcValid(); }, fault);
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

// Writes the archive's files on `workers` threads (the calling one among them), each taking the next file
// not yet taken; reads from `descriptor`, or, when it is -1, from the archive's own stream on the calling
// thread alone. After the first fault no thread takes a further file.
bool WriteFiles(const CheckedArchive& archive, const DestinationTree& tree, int descriptor, unsigned workers,
                ArchiveFault& fault)
{
    std::vector<const ArchiveEntry*> files;
    for (const ArchiveEntry& entry : archive.entries())
    {
        if (entry.kind == Kind::File)
            files.push_back(&entry);
    }
    // Never more threads than files (nor than a few dozen).
    const auto most = static_cast<unsigned>(std::min<std::size_t>(files.size(), 64));
    workers = descriptor < 0 ? 1u : std::max(1u, std::min(workers, most));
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
                if (!WriteFile(archive, tree, *files[taken], descriptor, met))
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

bool Write(const CheckedArchive& archive, const DestinationTree& tree, int descriptor, unsigned workers,
           ArchiveFault& fault)
{
    const auto& entries = archive.entries();
    // Folders first, in the order of their names (a folder before what it holds); then the files; links
    // last, so that no entry of the archive is ever written below one of its links.
    for (const ArchiveEntry& entry : entries)
    {
        if (entry.kind == Kind::Folder && !tree.makeFolder(entry, fault))
            return false;
    }
    if (!WriteFiles(archive, tree, descriptor, workers, fault))
        return false;
    for (const ArchiveEntry& entry : entries)
    {
        if (entry.kind == Kind::Link && !tree.makeLink(entry, fault))
            return false;
    }
    // The folders' own bits last, the deepest first, so that a folder closed to writing is filled before.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        if (it->kind == Kind::Folder && !tree.applyFolderPermissions(*it, fault))
            return false;
    }
    return true;
}

bool Unpack(std::istream& in, int descriptor, unsigned workers, const std::string& destination,
            const ArchiveLimits& limits, ArchiveFault& fault)
{
    CheckedArchive archive(in);
    if (!archive.check(limits, fault))
        return false;
    DestinationTree tree;
    if (!tree.open(destination, fault.reason))
        return false;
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

    fault.refused = false; // from here on, also when the ZIP reader throws
    if (Write(archive, tree, descriptor, workers, fault))
        return true;
    fault.refused = false;
    return false;
}

bool GuardedUnpack(std::istream& in, int descriptor, unsigned workers, const std::string& destination,
                   const ArchiveLimits& limits, ArchiveFault& fault)
{
    fault = ArchiveFault{};
    try
    {
        return Unpack(in, descriptor, workers, destination, limits, fault);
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
    return GuardedUnpack(in, -1, 1, destination, limits, fault);
}

bool UnpackArchive(int descriptor, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault, unsigned workers)
{
    DescriptorReadBuffer buffer(descriptor);
    std::istream in(&buffer);
    return GuardedUnpack(in, descriptor, workers, destination, limits, fault);
}

} // namespace Corvane::UpdateManager
