#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane::Testing {

// How the server answers one path. The defaults serve the file normally, with byte ranges.
struct Behaviour
{
    int status = 0;                     // answer this status code with a short body instead of the file
    std::int64_t cutAfter = -1;         // send only this many body bytes, then end the connection
    bool resetOnCut = false;            // end a cut connection with a reset instead of a clean close
    bool noLength = false;              // no Content-Length: the body ends when the connection closes
    bool chunked = false;               // chunked transfer encoding instead of a Content-Length
    bool refuseRanges = false;          // ignore "Range": always answer 200 with the whole file
    std::string contentLength;          // send this Content-Length text instead of the true one
    std::string contentRange;           // send this Content-Range (for example with status 416)
    std::string contentDisposition;     // add a Content-Disposition header with this value
    bool stallBeforeHead = false;       // answer nothing at all until the server stops
    std::int64_t stallAfter = -1;       // after this many body bytes, send nothing more until the server stops
    std::string rawReply;               // write these bytes instead of an HTTP answer, then close
    std::int64_t holdAfter = -1;        // after this many body bytes, wait for releaseHeld() (or the stop)
    std::map<std::string, std::string> headers; // further response headers
};

// A request as the server received it.
struct RecordedRequest
{
    std::string method;
    std::string uri; // the request target exactly as sent
    std::map<std::string, std::string> headers;

    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

struct TestHttpServerOptions
{
    bool secure = false;
    std::string certificateFile; // PEM, for HTTPS
    std::string keyFile;         // PEM, for HTTPS
    std::uint16_t port = 0;      // 0: any free port
};

// An HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, running until destroyed. It serves in-memory
// files, files of a folder and aliases (a path prefix answered with one file), honours "bytes=N-" ranges
// (206, or 416 past the end) and applies the Behaviour set for a path.
class TestHttpServer
{
public:
    using Options = TestHttpServerOptions;

    TestHttpServer();
    explicit TestHttpServer(const Options& options);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string baseUrl() const;
    std::string url(const std::string& path) const { return baseUrl() + path; }

    void addFile(const std::string& path, std::string content);
    // Serves every file under `folder` at its relative path.
    void serveFolder(const std::string& folder);
    // Answers every path that begins with `prefix` with the file served at `path`.
    void addAlias(const std::string& prefix, const std::string& path);
    void setBehaviour(const std::string& path, const Behaviour& behaviour);

    // Lets every answer held by Behaviour::holdAfter go on (and every later one pass at once).
    void releaseHeld();

    std::vector<RecordedRequest> requests() const;
    void clearRequests();

    struct State;

private:
    std::shared_ptr<State> state;
    struct Runner;
    std::unique_ptr<Runner> runner;
};

} // namespace Corvane::Testing
