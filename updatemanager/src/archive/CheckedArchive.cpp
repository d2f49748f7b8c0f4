#include "updatemanager/src/archive/CheckedArchive.h"

#include "updatemanager/src/archive/EntryName.h"
#include "updatemanager/src/archive/LinkResolution.h"

#include <Poco/Zip/ZipStream.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace Corvane::UpdateManager {
namespace {

// The longest link target read from an archive: the longest path the system takes.
constexpr std::uint64_t maxLinkTarget = PATH_MAX;

std::uint64_t LittleEndian(const std::string& bytes, std::size_t at, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// What the end of an archive tells before the ZIP reader parses any header: its own size and how many
// entries its directory holds.
struct ArchiveEnd
{
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    // The end record holds a ZIP64 mark (0xFFFF entries or disks, 0xFFFFFFFF bytes or offset of the
    // directory: the true value lies in a ZIP64 end record) and no ZIP64 end record lies where its locator
    // says. The count is then unknown, and the archive is refused.
    bool zip64Missing = false;
};

// Where the end-of-central-directory record starts in `tail` (the last bytes of the archive), or nothing.
std::optional<std::size_t> EndRecordIn(const std::string& tail, std::size_t recordSize)
{
    if (tail.size() < recordSize)
        return std::nullopt;
    std::size_t at = tail.size() - recordSize;
    while (tail.compare(at, 4, "PK\x05\x06") != 0)
    {
        if (at == 0)
            return std::nullopt;
        --at;
    }
    return at;
}

// The count of entries that the ZIP64 end record gives, found through the locator just before the end
// record at `at` of `tail`; nothing when either is missing or out of the archive.
std::optional<std::uint64_t> Zip64Entries(std::istream& in, const std::string& tail, std::size_t at,
                                          std::uint64_t size)
{
    constexpr std::size_t locatorSize = 20;
    constexpr std::size_t zip64RecordStart = 40; // up to its count of all entries (8 bytes at 32)
    if (at < locatorSize || tail.compare(at - locatorSize, 4, "PK\x06\x07") != 0)
        return std::nullopt;
    const std::uint64_t zip64Record = LittleEndian(tail, at - locatorSize + 8, 8);
    if (size < zip64RecordStart || zip64Record > size - zip64RecordStart)
        return std::nullopt;
    std::string record(zip64RecordStart, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(zip64Record));
    in.read(record.data(), static_cast<std::streamsize>(record.size()));
    if (!in || record.compare(0, 4, "PK\x06\x06") != 0)
        return std::nullopt;
    return LittleEndian(record, 32, 8);
}

// The archive's size and the count of entries that its end-of-central-directory record announces, or the
// ZIP64 end record where the plain one marks it; nothing when the file has no end record (it is no ZIP
// archive, or its end is cut off).
std::optional<ArchiveEnd> ReadEnd(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    constexpr std::streamoff recordSize = 22;
    constexpr std::streamoff longestComment = 0xFFFF;
    if (size < recordSize)
        return std::nullopt;
    const std::streamoff start = std::max<std::streamoff>(0, size - recordSize - longestComment);
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    in.seekg(start);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!in)
        return std::nullopt;
    const std::optional<std::size_t> at = EndRecordIn(tail, static_cast<std::size_t>(recordSize));
    if (!at)
        return std::nullopt;
    ArchiveEnd end;
    end.size = static_cast<std::uint64_t>(size);
    end.entries = LittleEndian(tail, *at + 10, 2);
    const bool marked = LittleEndian(tail, *at + 4, 2) == 0xFFFF || LittleEndian(tail, *at + 6, 2) == 0xFFFF
                        || LittleEndian(tail, *at + 8, 2) == 0xFFFF || end.entries == 0xFFFF
                        || LittleEndian(tail, *at + 12, 4) == 0xFFFFFFFF
                        || LittleEndian(tail, *at + 16, 4) == 0xFFFFFFFF;
    if (!marked)
        return end;
    const std::optional<std::uint64_t> zip64 = Zip64Entries(in, tail, *at, end.size);
    end.zip64Missing = !zip64;
    end.entries = zip64.value_or(end.entries);
    return end;
}

// The entry's Unix mode when it was made on a Unix host: the upper half of the external attributes. Both
// are read from the entry's central directory record (host in byte 5, attributes at byte 38), as POCO's own
// accessors are private or read the wrong byte.
std::optional<mode_t> UnixMode(const Poco::Zip::ZipFileInfo& info)
{
    const std::string record = info.createHeader();
    if (record.size() < 42 || static_cast<unsigned char>(record[5]) != Poco::Zip::ZipCommon::HS_UNIX)
        return std::nullopt;
    return static_cast<mode_t>(LittleEndian(record, 38, 4) >> 16);
}

std::string Joined(const std::vector<std::string>& elements, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i == 0 ? "" : "/") + elements[i];
    return path;
}

// The bits an entry is installed with, from the Unix mode the archive gives it. Group and others never get
// to write in an installed product (any local user could change its code): the usual 022 mask, the owner's
// bits and everyone's read and execute bits kept. Setuid and setgid go. The sticky bit goes too: it only
// guards a folder that others may write in, and after the mask none is left so (a 01777 folder becomes
// 0755, not 01755, which would claim a shared folder that it is not).
mode_t InstalledPermissions(mode_t mode)
{
    return mode & 0755;
}

// `path` with its ASCII letters in lower case. Letters beyond ASCII are left as they are: two names that
// differ only in the case of such a letter (or in their Unicode normalization) are not told apart here.
std::string FoldedCase(std::string path)
{
    for (char& c : path)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return path;
}

// Why the entry's sizes break `limits`, in an archive of `archiveSize` bytes whose entries before it
// announce `total` bytes; empty when they keep them. (The room of the disk is the unpack's to check, once it
// knows what is staged already.)
std::string OverLimits(const ArchiveEntry& entry, const ArchiveLimits& limits, std::uint64_t archiveSize,
                       std::uint64_t total)
{
    if (entry.dataStart > archiveSize || entry.compressedSize > archiveSize - entry.dataStart)
        return "its stored data runs past the end of the archive";
    if (limits.expandsTooFar(entry.size, entry.compressedSize))
        return "it unpacks to " + std::to_string(entry.size) + " bytes from " + std::to_string(entry.compressedSize)
               + ", more than " + std::to_string(limits.maxRatio) + " times as many";
    if (entry.size > limits.maxTotalSize - std::min(total, limits.maxTotalSize))
        return "the archive unpacks to more than " + std::to_string(limits.maxTotalSize) + " bytes, the most allowed";
    const std::uint64_t most = limits.totalFor(archiveSize);
    if (entry.size > most - std::min(total, most))
        return "the archive unpacks to more than " + std::to_string(most) + " bytes, the most for its own "
               + std::to_string(archiveSize) + " bytes (" + std::to_string(limits.maxRatio) + " times as many, or "
               + std::to_string(limits.archiveRatioFloor) + ")";
    return {};
}

// The first entry that lands where another one does, or in a folder that another one names, when ASCII
// letters are taken without their case ("README" and "Readme", "App/" and "app/x"), or at the very place of
// another one ("a" and "a/", "a" and "./a"): on a file system that ignores case one would replace the other.
std::optional<ArchiveFault> Collision(const std::vector<ArchiveEntry>& entries)
{
    std::map<std::string, std::string> spelled; // every path an entry names or lies below, folded -> as named
    std::map<std::string, std::string> placed;  // the place of each entry, folded -> the entry's name
    for (const ArchiveEntry& entry : entries)
    {
        for (std::size_t count = 1; count <= entry.elements.size(); ++count)
        {
            const std::string path = Joined(entry.elements, count);
            const auto [known, fresh] = spelled.emplace(FoldedCase(path), path);
            if (!fresh && known->second != path)
                return ArchiveFault{entry.name, "its path " + path + " differs only in case from " + known->second
                                                    + " of the same archive"};
        }
        const auto [other, fresh] = placed.emplace(FoldedCase(Joined(entry.elements, entry.elements.size())),
                                                   entry.name);
        if (!fresh)
            return ArchiveFault{entry.name, "it lands at the place of " + other->second + " of the same archive"};
    }
    return std::nullopt;
}

// The first entry that lies below a link or a file of the archive.
std::optional<ArchiveFault> BelowLinkOrFile(const std::vector<ArchiveEntry>& entries)
{
    std::map<std::string, const ArchiveEntry*> links;
    std::set<std::string> files;
    for (const ArchiveEntry& entry : entries)
    {
        const std::string path = Joined(entry.elements, entry.elements.size());
        if (entry.kind == ArchiveEntry::Kind::Link)
            links[path] = &entry;
        else if (entry.kind == ArchiveEntry::Kind::File)
            files.insert(path);
    }
    for (const ArchiveEntry& entry : entries)
    {
        for (std::size_t count = 1; count < entry.elements.size(); ++count)
        {
            const std::string parent = Joined(entry.elements, count);
            if (links.count(parent) != 0)
                return ArchiveFault{entry.name, "it lies below the link " + parent + " of the archive"};
            if (files.count(parent) != 0)
                return ArchiveFault{entry.name, "it lies below the file " + parent + " of the archive"};
        }
    }
    return std::nullopt;
}

// Fills `entry` from its local header and its record in the archive's directory: what it is, where it goes,
// its bits, sizes and place of its data. The reason it is refused, or empty.
std::string ReadEntry(const Poco::Zip::ZipLocalFileHeader& header, const Poco::Zip::ZipFileInfo& info,
                      ArchiveEntry& entry)
{
    entry.header = &header;
    entry.elements = PathElements(entry.name);
    // The system would take the name only up to a zero byte.
    if (entry.name.find('\0') != std::string::npos)
        return "its name holds a zero byte";
    if (!LegalEntryName(entry.name, entry.elements))
        return "it leaves the destination";
    if (header.isEncrypted() || info.isEncrypted())
        return "it is encrypted";
    entry.size = info.getUncompressedSize();
    entry.dataStart = static_cast<std::uint64_t>(header.getDataStartPos());
    entry.compressedSize = info.getCompressedSize();
    entry.method = static_cast<int>(info.getCompressionMethod());
    entry.crc = info.getCRC();
    if (entry.method != Poco::Zip::ZipCommon::CM_STORE && entry.method != Poco::Zip::ZipCommon::CM_DEFLATE)
        return "it is compressed by a method other than deflate (" + std::to_string(entry.method) + ")";
    const bool folderName = entry.name.back() == '/';
    entry.kind = folderName ? ArchiveEntry::Kind::Folder : ArchiveEntry::Kind::File;
    entry.permissions = folderName ? 0755 : 0644;
    if (const std::optional<mode_t> mode = UnixMode(info))
    {
        const mode_t type = *mode & S_IFMT;
        if (type == S_IFLNK)
            entry.kind = ArchiveEntry::Kind::Link;
        else if (type == S_IFDIR)
            entry.kind = ArchiveEntry::Kind::Folder;
        else if (type != 0 && type != S_IFREG)
            return "it is a device file, a FIFO or a socket";
        if ((*mode & 0777) != 0)
            entry.permissions = InstalledPermissions(*mode);
    }
    if (folderName && entry.kind != ArchiveEntry::Kind::Folder)
        return "a name that ends in a slash names no folder";
    if (entry.kind == ArchiveEntry::Kind::Folder)
        entry.size = 0;
    return {};
}

} // namespace

CheckedArchive::CheckedArchive(std::istream& input) : in(input) {}

CheckedArchive::~CheckedArchive() = default;

bool CheckedArchive::check(const ArchiveLimits& limits, ArchiveFault& fault)
{
    checked.clear();
    auto refuse = [&](const std::string& entry, const std::string& reason) {
        fault = ArchiveFault{entry, reason};
        checked.clear();
        return false;
    };
    const std::optional<ArchiveEnd> end = ReadEnd(in);
    in.clear();
    in.seekg(0);
    if (!end)
        return refuse({}, "it is not a complete ZIP archive");
    if (end->zip64Missing)
        return refuse({}, "its end record points to a ZIP64 end record that it does not have");
    // Refused before the ZIP reader parses, and keeps, every header of the directory.
    if (end->entries > limits.maxEntries)
        return refuse({}, "it announces " + std::to_string(end->entries) + " entries, more than "
                              + std::to_string(limits.maxEntries));
    zip = std::make_unique<Poco::Zip::ZipArchive>(in);
    const auto headers = static_cast<std::size_t>(std::distance(zip->headerBegin(), zip->headerEnd()));
    const auto infos = static_cast<std::size_t>(std::distance(zip->fileInfoBegin(), zip->fileInfoEnd()));
    if (headers != infos || infos != end->entries)
        return refuse({}, "its directory does not match its entries");
    if (!readEntries(limits, end->size, fault))
        return refuse(fault.entry, fault.reason);
    if (const std::optional<ArchiveFault> found = Collision(checked))
        return refuse(found->entry, found->reason);
    if (const std::optional<ArchiveFault> found = BelowLinkOrFile(checked))
        return refuse(found->entry, found->reason);
    if (!readLinkTargets(fault) || !checkLinksThrough(LinkLookup(), fault))
        return refuse(fault.entry, fault.reason);
    return true;
}

bool CheckedArchive::readEntries(const ArchiveLimits& limits, std::uint64_t archiveSize, ArchiveFault& fault)
{
    std::map<std::string, const Poco::Zip::ZipFileInfo*> directory;
    for (auto it = zip->fileInfoBegin(); it != zip->fileInfoEnd(); ++it)
        directory[it->first] = &it->second;
    std::uint64_t total = 0;
    for (auto it = zip->headerBegin(); it != zip->headerEnd(); ++it)
    {
        ArchiveEntry entry;
        entry.name = it->first;
        const auto info = directory.find(entry.name);
        std::string why = info == directory.end() ? "it is missing from the archive's directory"
                                                  : ReadEntry(it->second, *info->second, entry);
        if (why.empty())
            why = OverLimits(entry, limits, archiveSize, total);
        if (!why.empty())
        {
            fault = ArchiveFault{entry.name, why};
            return false;
        }
        total += entry.size;
        checked.push_back(std::move(entry));
    }
    return true;
}

bool CheckedArchive::readLinkTargets(ArchiveFault& fault)
{
    for (ArchiveEntry& entry : checked)
    {
        if (entry.kind != ArchiveEntry::Kind::Link)
            continue;
        if (entry.size > maxLinkTarget)
        {
            fault = ArchiveFault{entry.name, "its link target is longer than " + std::to_string(maxLinkTarget)
                                                 + " bytes"};
            return false;
        }
        const auto stream = content(entry);
        std::string target(static_cast<std::size_t>(entry.size) + 1, '\0');
        stream->read(target.data(), static_cast<std::streamsize>(target.size()));
        target.resize(static_cast<std::size_t>(stream->gcount()));
        // The system would make the link with its target cut short at a zero byte: not the target checked.
        const std::string why = target.size() != entry.size || !stream->crcValid()
                                    ? "its link target does not match its announced size or checksum"
                                : target.find('\0') != std::string::npos ? "its link target holds a zero byte"
                                : !ClimbsOnlyFirst(target)
                                    ? "its link to " + target + " climbs with \"..\" after a named element"
                                    : std::string();
        if (!why.empty())
        {
            fault = ArchiveFault{entry.name, why};
            return false;
        }
        entry.linkTarget = target;
    }
    return true;
}

bool CheckedArchive::checkLinksThrough(const LinkLookup& destination, ArchiveFault& fault) const
{
    // The archive's links by their path below the destination, and every other place it puts something at.
    std::map<std::string, const std::string*> links;
    std::set<std::string> placed;
    for (const ArchiveEntry& entry : checked)
    {
        if (entry.kind == ArchiveEntry::Kind::Link)
            links[Joined(entry.elements, entry.elements.size())] = &entry.linkTarget;
    }
    if (links.empty())
        return true;
    for (const ArchiveEntry& entry : checked)
    {
        for (std::size_t count = 1; count <= entry.elements.size(); ++count)
            placed.insert(Joined(entry.elements, count));
    }
    const LinkLookup lookup = [&](const std::vector<std::string>& path) -> std::optional<std::string> {
        const std::string joined = Joined(path, path.size());
        const auto link = links.find(joined);
        if (link != links.end())
            return *link->second;
        if (placed.count(joined) != 0 || !destination)
            return std::nullopt;
        return destination(path);
    };
    for (const ArchiveEntry& entry : checked)
    {
        if (entry.kind != ArchiveEntry::Kind::Link)
            continue;
        const std::vector<std::string> folder(entry.elements.begin(), entry.elements.end() - 1);
        if (!LinkStaysInside(folder, entry.linkTarget, lookup))
        {
            fault = ArchiveFault{entry.name, "its link to " + entry.linkTarget + " points out of the destination"};
            return false;
        }
    }
    return true;
}

std::unique_ptr<Poco::Zip::ZipInputStream> CheckedArchive::content(const ArchiveEntry& entry) const
{
    in.clear();
    return std::make_unique<Poco::Zip::ZipInputStream>(in, *entry.header, true);
}

} // namespace Corvane::UpdateManager
