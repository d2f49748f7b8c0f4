#include "updatemanager/src/install/ArchiveExtractor.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Zip/Decompress.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <fstream>
#include <optional>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

// The path of a relative entry name below its root, after "." and ".." are applied, starting from the
// folders `start`; nothing when the name is absolute or climbs above the root at any point.
std::optional<std::vector<std::string>> Resolve(const std::string& name, std::vector<std::string> start = {})
{
    if (name.empty() || name.front() == '/' || name.front() == '\\'
        || (name.size() > 1 && name[1] == ':')) // "C:..." names a drive
        return std::nullopt;
    std::vector<std::string> parts;
    boost::algorithm::split(parts, name, [](char c) { return c == '/' || c == '\\'; });
    for (const std::string& part : parts)
    {
        if (part == "..")
        {
            if (start.empty())
                return std::nullopt;
            start.pop_back();
        }
        else if (!part.empty() && part != ".")
        {
            start.push_back(part);
        }
    }
    return start;
}

// The external attributes of the central directory entry (at byte 38 of its header) hold the Unix mode in
// their upper half.
bool IsLink(const Poco::Zip::ZipFileInfo& info)
{
    const std::string header = info.createHeader();
    if (header.size() < 42)
        return false;
    std::uint32_t attributes = 0;
    for (int i = 3; i >= 0; --i)
        attributes = (attributes << 8) | static_cast<unsigned char>(header[38 + static_cast<std::size_t>(i)]);
    return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Where a link entry points, relative to the entry's own folder: its content.
std::string LinkTarget(std::istream& in, const Poco::Zip::ZipArchive& zip, const std::string& entry)
{
    const auto header = zip.findHeader(entry);
    if (header == zip.headerEnd())
        return {};
    Poco::Zip::ZipInputStream content(in, header->second, true);
    std::string target(4096, '\0');
    content.read(target.data(), static_cast<std::streamsize>(target.size()));
    target.resize(static_cast<std::size_t>(content.gcount()));
    return target;
}

// The number of entries that the archive's end-of-central-directory record announces; nothing when the file
// has no such record (it is no ZIP archive, or its end is cut off).
std::optional<std::size_t> AnnouncedEntries(std::istream& in)
{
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
    for (std::size_t at = tail.size() - static_cast<std::size_t>(recordSize);; --at)
    {
        if (tail.compare(at, 4, "PK\x05\x06") == 0)
            return static_cast<unsigned char>(tail[at + 10]) | (static_cast<unsigned char>(tail[at + 11]) << 8);
        if (at == 0)
            return std::nullopt;
    }
}

// Checks the archive's structure and every entry before anything is extracted; logs the first fault.
bool AllEntriesStayInside(std::istream& in, const std::string& archive)
{
    auto& log = CSingleton<CLog>::getInstance();
    const auto announced = AnnouncedEntries(in);
    in.clear();
    in.seekg(0);
    if (!announced)
    {
        log.log(LogCategory::Install, LogLevel::Error,
                "Refused archive " + QuotedPath(archive) + ": it is not a complete ZIP archive");
        return false;
    }
    const Poco::Zip::ZipArchive zip(in);
    const auto headers = static_cast<std::size_t>(std::distance(zip.headerBegin(), zip.headerEnd()));
    const auto infos = static_cast<std::size_t>(std::distance(zip.fileInfoBegin(), zip.fileInfoEnd()));
    // 0xFFFF announces a ZIP64 count stored elsewhere.
    if (headers != infos || (*announced != 0xFFFF && infos != *announced))
    {
        log.log(LogCategory::Install, LogLevel::Error,
                "Refused archive " + QuotedPath(archive) + ": its directory does not match its entries");
        return false;
    }
    auto refuse = [&](const std::string& entry, const std::string& why) {
        log.log(LogCategory::Install, LogLevel::Error,
                "Refused entry " + QuotedPath(entry) + " of archive " + QuotedPath(archive) + ": " + why);
        return false;
    };
    for (auto it = zip.headerBegin(); it != zip.headerEnd(); ++it)
    {
        if (!Resolve(it->first))
            return refuse(it->first, "it leaves the destination");
    }
    for (auto it = zip.fileInfoBegin(); it != zip.fileInfoEnd(); ++it)
    {
        const std::string& name = it->first;
        const auto resolved = Resolve(name);
        if (!resolved)
            return refuse(name, "it leaves the destination");
        if (!IsLink(it->second))
            continue;
        // A link is resolved from the folder that holds it.
        std::vector<std::string> folder = *resolved;
        if (!folder.empty())
            folder.pop_back();
        const std::string target = LinkTarget(in, zip, name);
        if (!Resolve(target, folder))
            return refuse(name, "its link to " + QuotedPath(target) + " points out of the destination");
    }
    return true;
}

// Counts the entries that the decompressor reports through its error event (it does not throw for them).
class ExtractionErrors
{
public:
    explicit ExtractionErrors(std::string archive_) : archive(std::move(archive_)) {}

    void onError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>& error)
    {
        ++count;
        CSingleton<CLog>::getInstance().log(LogCategory::Install, LogLevel::Error,
                                            "Failed to extract " + QuotedPath(error.first.getFileName()) + " from "
                                                + QuotedPath(archive) + ": " + error.second);
    }

    int count = 0;

private:
    std::string archive;
};

} // namespace

bool ExtractArchive(const Installer& installer, const std::string& archive)
{
    const std::string destination = installer.unpackFolder.empty()
                                        ? boost::filesystem::path(archive).parent_path().string()
                                        : installer.unpackFolder;
    std::ifstream in(archive, std::ios::binary);
    if (!in.is_open())
        return false;

    auto& log = CSingleton<CLog>::getInstance();
    try
    {
        if (!AllEntriesStayInside(in, archive))
            return false;
        in.clear();
        in.seekg(0);
        if (!destination.empty())
            boost::filesystem::create_directories(destination);

        ExtractionErrors errors(archive);
        Poco::Zip::Decompress decompress(in, Poco::Path(destination.empty() ? "." : destination).makeDirectory(),
                                         false, false);
        decompress.EError += Poco::delegate(&errors, &ExtractionErrors::onError);
        decompress.decompressAllFiles();
        decompress.EError -= Poco::delegate(&errors, &ExtractionErrors::onError);
        return errors.count == 0;
    }
    catch (const Poco::Exception& e)
    {
        log.log(LogCategory::Install, LogLevel::Error,
                "Failed to extract " + QuotedPath(archive) + ": " + e.displayText());
    }
    catch (const std::exception& e)
    {
        log.log(LogCategory::Install, LogLevel::Error, "Failed to extract " + QuotedPath(archive) + ": " + e.what());
    }
    return false;
}

} // namespace Corvane::UpdateManager
