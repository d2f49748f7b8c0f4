#pragma once

#include "tools/resources-server/ByteRanges.h"
#include "tools/resources-server/ResourcesServer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Corvane::Testing {

// How a request for several ranges is answered (a single range is answered alike by all): Multipart (206
// with a multipart/byteranges body), NotImplemented (501 with a short body), FirstOnly (206 with the first
// satisfiable range alone, as a single range) or Whole (200 with the whole file).
using MultiRange = Corvane::Tools::MultiRange;

// How the server answers one path. The defaults serve the file normally, with byte ranges. The counts of
// body bytes (cutAfter, stallAfter, holdAfter) count the bytes of the answer's body, which for several
// ranges is the multipart body, the heads of its parts included.
struct Behaviour
{
    int status = 0;                     // answer this status code with a short body instead of the file
    std::int64_t cutAfter = -1;         // send only this many body bytes, then end the connection
    bool resetOnCut = false;            // end a cut connection with a reset instead of a clean close
    int cutTimes = -1;                  // cut only this many answers to the path, the later ones go whole
    bool noLength = false;              // no Content-Length: the body ends when the connection closes
    bool chunked = false;               // chunked transfer encoding instead of a Content-Length
    bool refuseRanges = false;          // ignore "Range": always answer 200 with the whole file
    MultiRange multiRange = MultiRange::Multipart; // the answer to several ranges at once
    std::int64_t corruptAt = -1;        // send the file's byte at this offset changed (xor 0xFF) in every body
                                        // that holds it: whole, one range or a part of a multipart body
    std::string contentLength;          // send this Content-Length text instead of the true one
    std::string contentRange;           // send this Content-Range (for example with status 416)
    std::string contentDisposition;     // add a Content-Disposition header with this value
    bool stallBeforeHead = false;       // answer nothing at all until the server stops
    std::int64_t stallAfter = -1;       // after this many body bytes, send nothing more until the server stops
    int stallTimes = -1;                // stall only this many answers to the path, the later ones go whole
    std::string rawReply;               // write these bytes instead of an HTTP answer, then close
    std::int64_t holdAfter = -1;        // after this many body bytes, wait for releaseHeld() (or the stop)
    int dripMilliseconds = 0;           // send the body one byte at a time, this many ms apart (until the stop)
    bool dripHead = false;              // with dripMilliseconds: the head as well (a 200 with Content-Length)
    std::map<std::string, std::string> headers; // further response headers
};

// A request as the server received it.
using RecordedRequest = Corvane::Tools::RecordedRequest;

// Where and how the server listens: the resources server's options.
using TestHttpServerOptions = Corvane::Tools::ResourcesServerOptions;

// The local resources server with knobs for misbehaviour: an HTTP or HTTPS server on 127.0.0.1 (an
// ephemeral port unless one is given), running until destroyed. It serves in-memory files, files of a folder
// and aliases (a path prefix answered with one file), honours ranges of bytes (206 with one range or a
// multipart body of several, or 416 past the end), records every request with the body bytes sent for it
// (RecordedRequest::bodyBytesSent) and applies the Behaviour set for a path.
class TestHttpServer : public Corvane::Tools::ResourcesServer
{
public:
    using Options = TestHttpServerOptions;

    TestHttpServer();
    explicit TestHttpServer(const Options& options);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void setBehaviour(const std::string& path, const Behaviour& behaviour);

    // Lets every answer held by Behaviour::holdAfter go on (and every later one pass at once).
    void releaseHeld();

    struct State;

private:
    TestHttpServer(const Options& options, std::shared_ptr<State> state);

    std::shared_ptr<State> state;
};

} // namespace Corvane::Testing
