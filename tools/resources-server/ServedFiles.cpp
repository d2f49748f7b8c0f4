#include "tools/resources-server/ServedFiles.h"

#include <boost/filesystem.hpp>

namespace Corvane::Tools {

void ServedFiles::addFile(const std::string& path, std::string content)
{
    std::lock_guard<std::mutex> lock(mutex);
    files[path] = std::make_shared<const std::string>(std::move(content));
}

void ServedFiles::serveFolder(const std::string& folder_)
{
    std::lock_guard<std::mutex> lock(mutex);
    folder = folder_;
}

void ServedFiles::addAlias(const std::string& prefix, const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    aliases.emplace_back(prefix, path);
}

ServedContent ServedFiles::find(std::string path) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [prefix, target] : aliases)
        if (path.compare(0, prefix.size(), prefix) == 0)
        {
            path = target;
            break;
        }
    const auto file = files.find(path);
    if (file != files.end())
        return ServedContent::inMemory(file->second);
    if (folder.empty() || path.find("..") != std::string::npos)
        return ServedContent();
    const boost::filesystem::path disk = boost::filesystem::path(folder) / path;
    boost::system::error_code error;
    if (!boost::filesystem::is_regular_file(disk, error))
        return ServedContent();
    return ServedContent::onDisk(disk.string(), static_cast<std::int64_t>(boost::filesystem::file_size(disk, error)));
}

} // namespace Corvane::Tools
