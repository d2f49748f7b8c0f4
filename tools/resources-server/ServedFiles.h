#pragma once

#include "tools/resources-server/ServedContent.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Corvane::Tools {

// What a server serves: files kept in memory, the files of one folder, and aliases (a path prefix answered
// with one file). Safe to use from several threads at once.
class ServedFiles
{
public:
    void addFile(const std::string& path, std::string content);
    // Serves every file under `folder` at its relative path.
    void serveFolder(const std::string& folder);
    // Answers every path that begins with `prefix` with the file served at `path`.
    void addAlias(const std::string& prefix, const std::string& path);

    // The content for a request path: the first matching alias leads to its file, then an in-memory file
    // comes before one of the folder. A path holding ".." never reaches the folder.
    ServedContent find(std::string path) const;

private:
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::string>> files;
    std::string folder;
    std::vector<std::pair<std::string, std::string>> aliases;
};

} // namespace Corvane::Tools
