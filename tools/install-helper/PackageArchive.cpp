#include "tools/install-helper/PackageArchive.h"

#include <Poco/Exception.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace Corvane::InstallHelper {
namespace {

struct Entry
{
    const Poco::Zip::ZipLocalFileHeader* header = nullptr;
    std::vector<std::string> elements; // the name's path elements, "." and empty ones left out
    bool directory = false;
    bool link = false;
    std::string linkTarget;
    mode_t mode = 0644;
};

// The entry's Unix mode when it was made on a Unix host: the upper half of the external attributes. Both
// are read from the entry's central directory record (host in byte 5, attributes at byte 38), as POCO's
// own accessors are private or read the wrong byte.
std::optional<mode_t> unixMode(const Poco::Zip::ZipFileInfo& info)
{
    const std::string record = info.createHeader();
    if (record.size() < 42 || static_cast<unsigned char>(record[5]) != Poco::Zip::ZipCommon::HS_UNIX)
        return std::nullopt;
    std::uint32_t attributes = 0;
    for (std::size_t i = 0; i < 4; ++i)
        attributes |= static_cast<std::uint32_t>(static_cast<unsigned char>(record[38 + i])) << (8 * i);
    return static_cast<mode_t>(attributes >> 16);
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> elements;
    std::string element;
    std::istringstream in(text);
    while (std::getline(in, element, '/'))
        if (!element.empty() && element != ".")
            elements.push_back(element);
    return elements;
}

// Whether a link at `linkElements` (its own path, root-relative) pointing at `target` stays under the root.
bool linkStaysInside(const std::vector<std::string>& linkElements, const std::string& target)
{
    if (target.empty() || target.front() == '/' || target.find('\\') != std::string::npos)
        return false;
    std::vector<std::string> position(linkElements.begin(), linkElements.end() - 1);
    for (const std::string& element : split(target))
    {
        if (element != "..")
            position.push_back(element);
        else if (position.empty())
            return false;
        else
            position.pop_back();
    }
    return true;
}

std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

bool isInside(const std::string& path, const std::string& root)
{
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0
                            && (root == "/" || path[root.size()] == '/'));
}

// Creates the folders of `elements` under `root` one by one; an existing element must be a folder that,
// followed through any link, stays under the root.
bool makeFolders(const std::string& root, const std::vector<std::string>& elements, std::size_t count,
                 std::string& folder, std::string& error)
{
    folder = root;
    for (std::size_t i = 0; i < count; ++i)
    {
        folder += "/" + elements[i];
        struct stat info{};
        if (::lstat(folder.c_str(), &info) != 0)
        {
            if (::mkdir(folder.c_str(), 0755) != 0)
            {
                error = "cannot create folder " + folder + ": " + std::strerror(errno);
                return false;
            }
            continue;
        }
        if (S_ISLNK(info.st_mode) && !isInside(realPath(folder), root))
        {
            error = "folder leads outside the root: " + folder;
            return false;
        }
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        {
            error = "not a folder: " + folder;
            return false;
        }
    }
    return true;
}

bool writeFile(const std::string& path, std::istream& content, mode_t mode, std::string& error)
{
    // O_NOFOLLOW: a link in the file's place is never written through.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor < 0)
    {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    content.exceptions(std::ios::badbit); // a damaged entry (bad checksum, cut data) must not pass as written
    char buffer[65536];
    bool written = true;
    while (written && content)
    {
        content.read(buffer, sizeof buffer);
        const std::streamsize n = content.gcount();
        for (std::streamsize done = 0; written && done < n;)
        {
            const ssize_t step = ::write(descriptor, buffer + done, static_cast<std::size_t>(n - done));
            written = step > 0;
            done += step > 0 ? step : 0;
        }
    }
    ::fchmod(descriptor, mode);
    ::close(descriptor);
    if (!written)
        error = "cannot write " + path + ": " + std::strerror(errno);
    return written;
}

} // namespace

bool PackageArchive::installUnder(const std::string& rootFolder, std::string& error) const
{
    try
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
        {
            error = "cannot open package " + path;
            return false;
        }
        Poco::Zip::ZipArchive archive(in);
        std::map<std::string, const Poco::Zip::ZipFileInfo*> infos;
        for (auto it = archive.fileInfoBegin(); it != archive.fileInfoEnd(); ++it)
            infos[it->first] = &it->second;

        // Check every entry before anything is written.
        std::vector<Entry> entries;
        for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it)
        {
            const std::string& name = it->second.getFileName();
            Entry entry;
            entry.header = &it->second;
            entry.directory = it->second.isDirectory();
            entry.elements = split(name);
            bool parent = false;
            for (const std::string& element : entry.elements)
                parent = parent || element == "..";
            if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos || parent
                || entry.elements.empty())
            {
                error = "illegal entry name in package: " + name;
                return false;
            }
            auto info = infos.find(name);
            const std::optional<mode_t> mode = info != infos.end() ? unixMode(*info->second) : std::nullopt;
            if (mode)
            {
                entry.link = S_ISLNK(*mode);
                if ((*mode & 0777) != 0)
                    entry.mode = *mode & 0777;
            }
            if (entry.link)
            {
                Poco::Zip::ZipInputStream target(in, it->second, true);
                std::ostringstream text;
                text << target.rdbuf();
                entry.linkTarget = text.str();
                if (!linkStaysInside(entry.elements, entry.linkTarget))
                {
                    error = "link leads outside the root: " + name + " -> " + entry.linkTarget;
                    return false;
                }
            }
            entries.push_back(std::move(entry));
        }

        if (::mkdir(rootFolder.c_str(), 0755) != 0 && errno != EEXIST)
        {
            error = "cannot create root " + rootFolder + ": " + std::strerror(errno);
            return false;
        }
        const std::string root = realPath(rootFolder);
        if (root.empty())
        {
            error = "no root folder " + rootFolder;
            return false;
        }
        for (const Entry& entry : entries)
        {
            std::string folder;
            const std::size_t folders = entry.directory ? entry.elements.size() : entry.elements.size() - 1;
            if (!makeFolders(root, entry.elements, folders, folder, error))
                return false;
            if (entry.directory)
                continue;
            const std::string target = folder + "/" + entry.elements.back();
            if (entry.link)
            {
                struct stat info{};
                if (::lstat(target.c_str(), &info) == 0 && (S_ISLNK(info.st_mode) || S_ISREG(info.st_mode)))
                    ::unlink(target.c_str());
                if (::symlink(entry.linkTarget.c_str(), target.c_str()) != 0)
                {
                    error = "cannot create link " + target + ": " + std::strerror(errno);
                    return false;
                }
                continue;
            }
            Poco::Zip::ZipInputStream content(in, *entry.header, true);
            bool written = false;
            try
            {
                written = writeFile(target, content, entry.mode, error);
            }
            catch (...)
            {
                ::unlink(target.c_str()); // never leave a half-written file behind
                throw;
            }
            if (!written)
                return false;
        }
        return true;
    }
    catch (const Poco::Exception& e)
    {
        error = "damaged package " + path + ": " + e.displayText();
    }
    catch (const std::exception& e)
    {
        error = "damaged package " + path + ": " + e.what();
    }
    return false;
}

} // namespace Corvane::InstallHelper
