#include "updatemanager/src/archive/CheckedArchive.h"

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

// The number of entries that the archive's end-of-central-directory record announces, or, when that record
// gives 0xFFFF and a ZIP64 end record lies where its locator says, the count that one announces; nothing
// when the file has no end record (it is no ZIP archive, or its end is cut off). Read before the ZIP reader
// parses any header.
std::optional<std::uint64_t> AnnouncedEntries(std::istream& in)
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
    std::size_t at = tail.size() - static_cast<std::size_t>(recordSize);
    while (tail.compare(at, 4, "PK\x05\x06") != 0)
    {
        if (at == 0)
            return std::nullopt;
        --at;
    }
    const std::uint64_t entries = LittleEndian(tail, at + 10, 2);
    constexpr std::size_t locatorSize = 20;
    constexpr std::size_t zip64RecordStart = 40; // up to its count of all entries (8 bytes at 32)
    if (entries != 0xFFFF || at < locatorSize || tail.compare(at - locatorSize, 4, "PK\x06\x07") != 0)
        return entries;
    const std::uint64_t zip64Record = LittleEndian(tail, at - locatorSize + 8, 8);
    if (static_cast<std::uint64_t>(size) < zip64RecordStart
        || zip64Record > static_cast<std::uint64_t>(size) - zip64RecordStart)
        return entries;
    std::string record(zip64RecordStart, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(zip64Record));
    in.read(record.data(), static_cast<std::streamsize>(record.size()));
    if (!in || record.compare(0, 4, "PK\x06\x06") != 0)
        return entries;
    return LittleEndian(record, 32, 8);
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

bool LegalName(const std::string& name, const std::vector<std::string>& elements)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos
        || (name.size() > 1 && name[1] == ':') || elements.empty())
        return false;
    return std::find(elements.begin(), elements.end(), "..") == elements.end();
}

std::string Joined(const std::vector<std::string>& elements, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i == 0 ? "" : "/") + elements[i];
    return path;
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
    const auto announced = AnnouncedEntries(in);
    in.clear();
    in.seekg(0);
    if (!announced)
        return refuse({}, "it is not a complete ZIP archive");
    // Refused before the ZIP reader parses, and keeps, every header of the directory.
    if (*announced > limits.maxEntries)
        return refuse({}, "it announces " + std::to_string(*announced) + " entries, more than "
                              + std::to_string(limits.maxEntries));
    zip = std::make_unique<Poco::Zip::ZipArchive>(in);
    const auto headers = static_cast<std::size_t>(std::distance(zip->headerBegin(), zip->headerEnd()));
    const auto infos = static_cast<std::size_t>(std::distance(zip->fileInfoBegin(), zip->fileInfoEnd()));
    // 0xFFFF: a count that the ZIP64 end record, not found, would have given.
    if (headers != infos || (*announced != 0xFFFF && infos != *announced))
        return refuse({}, "its directory does not match its entries");
    if (infos > limits.maxEntries)
        return refuse({}, "it holds " + std::to_string(infos) + " entries, more than "
                              + std::to_string(limits.maxEntries));

    std::map<std::string, const Poco::Zip::ZipFileInfo*> directory;
    for (auto it = zip->fileInfoBegin(); it != zip->fileInfoEnd(); ++it)
        directory[it->first] = &it->second;
    std::uint64_t total = 0;
    for (auto it = zip->headerBegin(); it != zip->headerEnd(); ++it)
    {
        ArchiveEntry entry;
        entry.name = it->first;
        entry.header = &it->second;
        entry.elements = PathElements(entry.name);
        // The system would take the name only up to a zero byte.
        if (entry.name.find('\0') != std::string::npos)
            return refuse(entry.name, "its name holds a zero byte");
        if (!LegalName(entry.name, entry.elements))
            return refuse(entry.name, "it leaves the destination");
        const auto info = directory.find(entry.name);
        if (info == directory.end())
            return refuse(entry.name, "it is missing from the archive's directory");
        entry.size = info->second->getUncompressedSize();
        entry.dataStart = static_cast<std::uint64_t>(entry.header->getDataStartPos());
        entry.compressedSize = info->second->getCompressedSize();
        entry.method = static_cast<int>(info->second->getCompressionMethod());
        entry.crc = info->second->getCRC();
        const bool folderName = entry.name.back() == '/';
        entry.kind = folderName ? ArchiveEntry::Kind::Folder : ArchiveEntry::Kind::File;
        entry.permissions = folderName ? 0755 : 0644;
        if (const std::optional<mode_t> mode = UnixMode(*info->second))
        {
            const mode_t type = *mode & S_IFMT;
            if (type == S_IFLNK)
                entry.kind = ArchiveEntry::Kind::Link;
            else if (type == S_IFDIR)
                entry.kind = ArchiveEntry::Kind::Folder;
            else if (type != 0 && type != S_IFREG)
                return refuse(entry.name, "it is a device file, a FIFO or a socket");
            if ((*mode & 0777) != 0)
                entry.permissions = *mode & 0777;
        }
        if (folderName && entry.kind != ArchiveEntry::Kind::Folder)
            return refuse(entry.name, "a name that ends in a slash names no folder");
        if (entry.kind == ArchiveEntry::Kind::Folder)
            entry.size = 0;
        if (entry.size > limits.maxTotalSize - total)
            return refuse(entry.name, "the archive unpacks to more than " + std::to_string(limits.maxTotalSize)
                                          + " bytes");
        total += entry.size;
        checked.push_back(std::move(entry));
    }

    // Links and files of the archive, by their path below the destination.
    std::map<std::string, const ArchiveEntry*> links;
    std::set<std::string> files;
    for (const ArchiveEntry& entry : checked)
    {
        const std::string path = Joined(entry.elements, entry.elements.size());
        if (entry.kind == ArchiveEntry::Kind::Link)
            links[path] = &entry;
        else if (entry.kind == ArchiveEntry::Kind::File)
            files.insert(path);
    }
    for (const ArchiveEntry& entry : checked)
    {
        for (std::size_t count = 1; count < entry.elements.size(); ++count)
        {
            const std::string parent = Joined(entry.elements, count);
            if (links.count(parent) != 0)
                return refuse(entry.name, "it lies below the link " + parent + " of the archive");
            if (files.count(parent) != 0)
                return refuse(entry.name, "it lies below the file " + parent + " of the archive");
        }
    }
    for (ArchiveEntry& entry : checked)
    {
        if (entry.kind != ArchiveEntry::Kind::Link)
            continue;
        if (entry.size > maxLinkTarget)
            return refuse(entry.name, "its link target is longer than " + std::to_string(maxLinkTarget) + " bytes");
        const auto stream = content(entry);
        std::string target(static_cast<std::size_t>(entry.size) + 1, '\0');
        stream->read(target.data(), static_cast<std::streamsize>(target.size()));
        if (static_cast<std::uint64_t>(stream->gcount()) != entry.size || !stream->crcValid())
            return refuse(entry.name, "its link target does not match its announced size or checksum");
        target.resize(static_cast<std::size_t>(entry.size));
        entry.linkTarget = target;
    }
    for (const ArchiveEntry& entry : checked)
    {
        if (entry.kind != ArchiveEntry::Kind::Link)
            continue;
        // The system would make the link with its target cut short at the zero byte: not the target checked.
        if (entry.linkTarget.find('\0') != std::string::npos)
            return refuse(entry.name, "its link target holds a zero byte");
        if (!ClimbsOnlyFirst(entry.linkTarget))
            return refuse(entry.name, "its link to " + entry.linkTarget
                                          + " climbs with \"..\" after a named element");
    }
    if (!checkLinksThrough(LinkLookup(), fault))
    {
        checked.clear();
        return false;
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
