#pragma once

#include "tools/resources-server/Exchange.h"
#include "tools/resources-server/RecordedRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Tools {

struct ResourcesServerOptions
{
    bool secure = false;
    std::string certificateFile; // PEM, for HTTPS
    std::string keyFile;         // PEM, for HTTPS
    std::uint16_t port = 0;      // 0: any free port
};

// A local HTTP or HTTPS server on 127.0.0.1, running until destroyed. It serves in-memory files, the files
// of a folder and aliases (a path prefix answered with one file), honours ranges of bytes (206 with one
// range or a multipart/byteranges body of several, or 416 when nothing satisfies them; see ByteRanges),
// closes every connection after one answer and records every request with the body bytes sent for it. A request for product descriptions finds each product's description at the path of the request
// for that product alone, the ARM variant first for "?architecture=ARM", and merges them when several ids
// are asked for (ServedFiles): the folder that the publishing tool makes is served as it is. A file of the
// folder is opened once, when its request is looked up, and answered from that open file: one replaced
// meanwhile (the publishing tool renames the new one into place) is sent whole, as it was.
//
// A server that answers some requests its own way passes a hook: it sees every exchange once the request
// is recorded and the content looked up, and either answers it itself (returning true) or leaves it to the
// normal answer (returning false). The hook runs on the server's threads, several at once, until the server
// is destroyed.
class ResourcesServer
{
public:
    using Options = ResourcesServerOptions;
    using Hook = std::function<bool(Exchange&)>;

    ResourcesServer();
    explicit ResourcesServer(const Options& options, Hook hook = Hook());
    ~ResourcesServer();
    ResourcesServer(const ResourcesServer&) = delete;
    ResourcesServer& operator=(const ResourcesServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string baseUrl() const;
    std::string url(const std::string& path) const { return baseUrl() + path; }

    void addFile(const std::string& path, std::string content);
    // Serves every file under `folder` at its relative path.
    void serveFolder(const std::string& folder);
    // Answers every path that begins with `prefix` with the file served at `path`.
    void addAlias(const std::string& prefix, const std::string& path);

    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    struct State;
    std::shared_ptr<State> state;
    struct Runner;
    std::unique_ptr<Runner> runner;
};

} // namespace Corvane::Tools
