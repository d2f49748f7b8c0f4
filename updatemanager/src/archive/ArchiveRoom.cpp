#include "updatemanager/src/archive/ArchiveRoom.h"

#include "updatemanager/src/archive/LinkResolution.h"
#include "updatemanager/src/archive/StreamingUnpacker.h"

#include <set>

namespace Corvane::UpdateManager {
namespace {

std::string Joined(const std::vector<std::string>& elements, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i == 0 ? "" : "/") + elements[i];
    return path;
}

// The folders that an entry at `elements` needs: its parents, and itself when it is a folder.
void AddFolders(const std::vector<std::string>& elements, bool folder, std::set<std::string>& folders)
{
    for (std::size_t count = 1; count < elements.size() + (folder ? 1 : 0); ++count)
        folders.insert(Joined(elements, count));
}

// The bytes of the commit's journal (StagingFolder) for `entries` going into `destination`: its header, the
// destination, and a line per entry, with '%' and control characters written as three.
std::uint64_t JournalSize(const std::vector<ArchiveEntry>& entries, const std::string& destination)
{
    const auto escaped = [](const std::string& text) {
        std::uint64_t size = 0;
        for (const char c : text)
        {
            const auto byte = static_cast<unsigned char>(c);
            size += byte < 0x20 || byte == 0x7F || c == '%' ? 3 : 1;
        }
        return size;
    };
    std::uint64_t size = std::string("corvane-staging 1\n").size() + escaped(destination) + 1;
    for (const ArchiveEntry& entry : entries)
    {
        const std::uint64_t line = escaped(Joined(entry.elements, entry.elements.size())) + 1;
        size = SaturatedSum(size, line + (entry.kind == ArchiveEntry::Kind::Folder ? 7 : 2));
    }
    return size;
}

} // namespace

ArchiveRoom ArchiveRoom::of(const std::vector<ArchiveEntry>& entries, const std::string& destination,
                            const DiskRoom& disk, Staging staging, const std::vector<StreamedEntry>* prepared,
                            const std::unordered_set<const ArchiveEntry*>& ready)
{
    std::set<std::string> folders;
    std::set<std::string> madeBefore;
    ArchiveRoom room;
    for (const ArchiveEntry& entry : entries)
    {
        AddFolders(entry.elements, entry.kind == ArchiveEntry::Kind::Folder, folders);
        if (entry.kind == ArchiveEntry::Kind::Folder)
            continue;
        const std::uint64_t file = disk.forFile(entry.size);
        room.all = SaturatedSum(room.all, file);
        if (ready.count(&entry) == 0)
            room.toWrite = SaturatedSum(room.toWrite, file);
    }
    if (prepared != nullptr)
    {
        for (const StreamedEntry& streamed : *prepared)
            AddFolders(PathElements(streamed.name), streamed.folder, madeBefore);
    }
    for (const std::string& folder : folders)
    {
        room.all = SaturatedSum(room.all, disk.forFolder());
        if (madeBefore.count(folder) == 0)
            room.toWrite = SaturatedSum(room.toWrite, disk.forFolder());
    }
    if (staging == Staging::None)
        return room;
    // The staging folder and its tree; the folder for what is put aside and the journal come with the commit.
    const std::uint64_t folder = 2 * disk.forFolder();
    const std::uint64_t commit = SaturatedSum(disk.forFolder(), disk.forFile(JournalSize(entries, destination)));
    room.all = SaturatedSum(room.all, SaturatedSum(folder, commit));
    room.toWrite = SaturatedSum(room.toWrite, SaturatedSum(staging == Staging::New ? folder : 0, commit));
    return room;
}

} // namespace Corvane::UpdateManager
