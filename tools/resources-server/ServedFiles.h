#pragma once

#include "tools/resources-server/ResourcesRequest.h"
#include "tools/resources-server/ServedContent.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Corvane::Tools {

// What a server serves: files kept in memory, the files of one folder, and aliases (a path prefix answered
// with one file). Requests for product descriptions (ResourcesRequest) find each product's description at its
// own path, its ARM variant first when the query asks for ARM; when several ids are asked for at once, the
// descriptions found are merged into one answer. Safe to use from several threads at once.
class ServedFiles
{
public:
    void addFile(const std::string& path, std::string content);
    // Serves every file under `folder` at its relative path.
    void serveFolder(const std::string& folder);
    // Answers every path that begins with `prefix` with the file served at `path`.
    void addAlias(const std::string& prefix, const std::string& path);

    // The content for a request path (percent-decoded) and its query: the first matching alias leads to its
    // file; otherwise a request for product descriptions is answered as above; then an in-memory file comes
    // before one of the folder. A path holding ".." never reaches the folder.
    ServedContent find(std::string path, const std::string& query = std::string()) const;

private:
    ServedContent lookUp(const std::string& path) const;
    ServedContent descriptions(const ResourcesRequest& request) const;

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::string>> files;
    std::string folder;
    std::vector<std::pair<std::string, std::string>> aliases;
};

} // namespace Corvane::Tools
