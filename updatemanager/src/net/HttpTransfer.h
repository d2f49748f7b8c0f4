#pragma once

#include "updatemanager/src/net/ProxySettings.h"
#include "updatemanager/src/net/SocketBodyBuffer.h"
#include "updatemanager/src/net/SocketWait.h"
#include "updatemanager/src/net/StoppableSession.h"
#include "updatemanager/src/net/TransferStatus.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Poco {
class URI;
namespace Net {
class HTTPClientSession;
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace Corvane::UpdateManager {

// One HTTP or HTTPS GET at a time, with byte-range resume. `OpenRequest` sends the request and judges the
// response head; the caller then pulls the body with `ReadChunk` (see `ReadBody`). The session is kept
// while consecutive requests go to the same scheme, host and port through the same proxy (see
// `ProxySettings`: a plain request goes to the proxy with its absolute URL, an HTTPS request through a
// CONNECT tunnel with TLS end to end to the server). `progress`, `written`, `contentLength` and `start`
// may be read from another thread while one thread drives the transfer.
class HttpTransfer
{
public:
    using Headers = std::map<std::string, std::string>;
    static constexpr std::size_t ChunkSize = 8192;
    // Redirects (301, 302, 303, 307, 308) followed for one request; one more fails it.
    static constexpr int MaxRedirects = 5;

    HttpTransfer();
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Sends a GET for `url` (a "Range" from `start` when it is above 0), following redirects: never from
    // HTTPS to plain HTTP, the range and headers sent again on each hop, the URL's credentials only to its
    // own host. The proxy is chosen for each hop from the environment as it is when the request starts;
    // a proxy that refuses or cannot be reached ends the request as `ConnectionFailed`, as a server that
    // cannot be reached does. The outcome is in `IsOk`, `GetStatus`, the content length, the response
    // stream and `GetExtension`. A server that ignores the range and sends the whole resource sets `start` to 0.
    // Raises the URI class's syntax error for a URL that cannot be parsed; every other failure is logged
    // and reported.
    void OpenRequest(const std::string& url, const Headers& headers);

    // Reads up to 8192 body bytes into `out`; returns how many were read (0 when nothing arrived).
    std::int64_t ReadChunk(std::ostream& out);

    // The body loop: reads the whole body into `out` until it ends or breaks, and sets the status.
    void ReadBody(std::ostream& out);

    // One step of the body loop's end test: true (and the status set, the stream released) when the body
    // has ended, completely or not; false while there is more to read.
    bool BodyEnded();

    bool IsOk() const { return ok; }
    double GetProgress() const { return progress.load(); }
    std::int64_t GetExpectedSize() const { return start.load() + contentLength.load(); }
    std::int64_t GetWritten() const { return written.load(); }
    std::int64_t GetContentLength() const { return contentLength.load(); }
    std::int64_t GetReceived() const { return received; }
    TransferStatus GetStatus() const { return status; }
    std::string GetExtension() const { return extension; }
    void SetStart(std::int64_t offset) { start.store(offset); }
    std::int64_t GetStart() const { return start.load(); }
    bool HasResponseStream() const { return responseStream != nullptr; }
    std::istream* GetResponseStream() const { return responseStream; }

    // Abandons the current response: closes the connection; the next request opens a new one.
    void CloseConnection();

    // Asked (from the driving thread) while the transfer waits for the server's head or a body that is not
    // chunked: once it answers true the wait ends, a request fails as unreachable with an Info line and a
    // body as interrupted. Without it each wait lasts up to the receive time-out.
    void SetStopCheck(SocketWait::StopCheck check) { stopCheck = std::move(check); }

private:
    // The one place that moves `status`; logs "old -> new" at Debug.
    void SetStatus(TransferStatus next);
    void UseSession(bool secure, const std::string& host, std::uint16_t port,
                    const std::optional<ProxySettings::Proxy>& proxy);
    // " through proxy NAME" for the log lines of a request that goes through a proxy, else empty.
    std::string ThroughProxy() const;
    // Sends one GET and receives the head; null (the failure logged and set) when no response arrived.
    std::istream* SendRequest(const Poco::URI& uri, bool secure, const std::string& userInfo,
                              const Headers& headers, Poco::Net::HTTPResponse& response, std::string& target);
    // Moves `uri` (and `secure`) to the redirect's `location`; false, with a log line, when it must not be
    // followed.
    bool FollowRedirect(Poco::URI& uri, bool& secure, const std::string& location, int followed);
    void UpdateProgress();

    SocketWait::StopCheck stopCheck;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    // The session's wait for an answer (the session itself).
    AnswerWait* answerWait = nullptr;
    bool sessionSecure = false;
    // The proxy the session goes through.
    std::optional<ProxySettings::Proxy> sessionProxy;
    // The proxies of the request being made, and the one of its current hop (none: direct).
    ProxySettings proxies;
    std::optional<ProxySettings::Proxy> hopProxy;
    // The body of the current response: the library's stream for a chunked body, else `bodyStream`.
    std::istream* responseStream = nullptr;
    SocketBodyBuffer bodyBuffer;
    std::istream bodyStream{&bodyBuffer};
    std::array<char, ChunkSize> buffer{};
    std::int64_t received = 0;
    std::atomic<double> progress{0.0};
    std::atomic<std::int64_t> written{0};
    TransferStatus status = TransferStatus::NotStarted;
    bool ok = false;
    std::atomic<std::int64_t> contentLength{0};
    std::atomic<std::int64_t> start{0};
    std::string extension;
    // The URLs requested by the current request, redirects included.
    std::vector<std::string> visited;
    // The output stream whose write position `written` follows (see ReadChunk).
    const std::ostream* positionStream = nullptr;
};

} // namespace Corvane::UpdateManager
