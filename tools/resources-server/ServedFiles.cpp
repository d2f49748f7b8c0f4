/*
 * Resolves a request path to content in a fixed order: aliases, product descriptions, then plain
 * files. The public methods take the mutex, and find holds it for the whole search. The private
 * ones rely on that and must not lock again, as std::mutex is not recursive.
 */
#include "tools/resources-server/ServedFiles.h"

#include "tools/resources-server/ResourcesMerge.h"

#include <boost/filesystem.hpp>

#include <sstream>

namespace Corvane::Tools {

void ServedFiles::addFile(const std::string& path, std::string content)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A new string replaces the pointer, so answers already handed out keep the old bytes.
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

ServedContent ServedFiles::find(std::string path, const std::string& query) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Aliases are tried in the order they were added. The target goes straight to lookUp, so it is
    // not matched against aliases again.
    for (const auto& [prefix, target] : aliases)
        if (path.compare(0, prefix.size(), prefix) == 0)
            return lookUp(target);
    if (const std::optional<ResourcesRequest> request = ResourcesRequest::parse(path, query))
        return descriptions(*request);
    return lookUp(path);
}

ServedContent ServedFiles::descriptions(const ResourcesRequest& request) const
{
    std::vector<ServedContent> found;
    for (const std::string& id : request.ids)
        for (const std::string& candidate : request.candidates(id))
        {
            ServedContent content = lookUp(candidate);
            if (content.found())
            {
                found.push_back(std::move(content));
                // The first candidate found settles this id; an id without any is passed over.
                break;
            }
        }
    if (found.empty())
        return ServedContent();
    // This counts the ids asked for, not those found: three ids with one description found still
    // go through the merge.
    if (request.ids.size() == 1)
        return found.front();
    std::vector<std::string> answers;
    for (const ServedContent& content : found)
    {
        std::ostringstream bytes;
        content.write(bytes, 0, content.size());
        answers.push_back(bytes.str());
    }
    return ServedContent::inMemory(std::make_shared<const std::string>(MergeResourcesAnswers(answers)));
}

ServedContent ServedFiles::lookUp(const std::string& path) const
{
    const auto file = files.find(path);
    if (file != files.end())
        return ServedContent::inMemory(file->second);
    // The test refuses ".." even inside a name, as in "a..b". Files in memory were tried before it
    // and are not bound by it.
    if (folder.empty() || path.find("..") != std::string::npos)
        return ServedContent();
    return ServedContent::onDisk((boost::filesystem::path(folder) / path).string());
}

} // namespace Corvane::Tools
