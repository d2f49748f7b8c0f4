#pragma once

#include "updatemanager/src/net/ProxySettings.h"
#include "updatemanager/src/net/SocketBodyBuffer.h"
#include "updatemanager/src/net/SocketWait.h"
#include "updatemanager/src/net/StoppableSession.h"
#include "updatemanager/src/net/TransferStatus.h"

#include <Poco/Timespan.h>

#include <array>
#include <atomic>
#include <chrono>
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

    // Why the last request failed, in one sentence a user can act on (the URL without its password); empty
    // while it has not failed.
    std::string GetFailureReason() const { return failureReason; }

    // Every later request must end within `limit` of its start, its redirects and its body included (its
    // connect and receive waits are cut to what remains); a zero span lifts the limit. A request that passes
    // it fails with a reason that names the deadline.
    void SetDeadline(const Poco::Timespan& limit) { deadlineLength = limit; }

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
    // The status code of the last answer judged (after redirects); 0 when none arrived.
    int GetResponseCode() const { return responseCode; }
    std::string GetExtension() const { return extension; }
    void SetStart(std::int64_t offset) { start.store(offset); }
    std::int64_t GetStart() const { return start.load(); }
    bool HasResponseStream() const { return responseStream != nullptr; }
    std::istream* GetResponseStream() const { return responseStream; }

    // The byte ranges ("0-99,200-299") that later requests ask for in their "Range" header instead of the
    // range from `start`; empty (the default) for none. A 206 answer to them is ok like a 200: the caller
    // tells one from the other by `GetResponseCode`, and reads the parts by `GetContentType` and
    // `GetContentRange`.
    void SetRanges(std::string ranges) { askedRanges = std::move(ranges); }
    // The "Content-Type" and "Content-Range" of the last answer judged (empty when it had none).
    const std::string& GetContentType() const { return contentType; }
    const std::string& GetContentRange() const { return contentRange; }

    // Abandons the current response: closes the connection; the next request opens a new one.
    void CloseConnection();

    // Asked (from the driving thread) while the transfer waits for the server's head or its body: once it
    // answers true the wait ends, a request fails as unreachable with an Info line and a body as
    // interrupted. Without it each wait lasts up to the receive time-out.
    void SetStopCheck(SocketWait::StopCheck check) { stopCheck = std::move(check); }

private:
    using Clock = std::chrono::steady_clock;
    // Where a request is when it fails: what a time-out there means.
    enum class Phase
    {
        Connecting, // resolving, connecting, the TLS handshake, sending
        Waiting,    // waiting for the answer's head
    };
    // What ended a body before its end.
    enum class BodyEnd
    {
        None,
        Stopped,  // the owner's stop
        Deadline, // the request's deadline
        LowSpeed, // the low-speed floor
        Silence,  // nothing for the receive time-out
        Error,    // a broken connection or a malformed body
    };

    // The one place that moves `status`; logs "old -> new" at Debug.
    void SetStatus(TransferStatus next);
    void UseSession(bool secure, const std::string& host, std::uint16_t port,
                    const std::optional<ProxySettings::Proxy>& proxy);
    // " through proxy NAME" for the log lines of a request that goes through a proxy, else empty.
    std::string ThroughProxy() const;
    // Resets the state of a new request and parses its URL (raising the URI class's syntax error).
    Poco::URI BeginRequest(const std::string& url, bool& secure);
    // Sends the GET and follows its redirects; false (the failure logged and set) when a redirect was refused.
    // Raises what SendRequest raises.
    bool SendFollowingRedirects(Poco::URI& uri, bool& secure, const Headers& headers,
                                std::optional<Poco::Net::HTTPResponse>& answer, std::string& target);
    // Sends one GET and receives the head (the bytes after it kept in `bodyStart`); raises the library's
    // errors, TransferStopped when stopped or past the deadline.
    void SendRequest(const Poco::URI& uri, bool secure, const std::string& userInfo, const Headers& headers,
                     Poco::Net::HTTPResponse& response, std::string& target);
    // Sets the connect and receive time-outs of the next connection (cut to the deadline).
    void ApplyTimeouts();
    // Moves `uri` (and `secure`) to the redirect's `location`; false, with a log line and the reason, when it
    // must not be followed.
    bool FollowRedirect(Poco::URI& uri, bool& secure, const std::string& location, int followed);
    bool RefuseRedirect(const Poco::URI& from, const std::string& to, const std::string& why);
    // Judges the head of the final answer and prepares its body.
    void JudgeResponse(const Poco::Net::HTTPResponse& response, const std::string& target, bool secure,
                       const std::string& url);
    void ReadContentLength(const Poco::Net::HTTPResponse& response, const std::string& target);
    void StartBody(const Poco::Net::HTTPResponse& response, bool secure);
    void AcceptStatus(const Poco::Net::HTTPResponse& response, const std::string& target);
    // Reads and logs a refused answer (head and the start of its body) and sets the failure.
    void RefuseResponse(const Poco::Net::HTTPResponse& response, const std::string& target, bool secure,
                        const std::string& url);
    void TakeDisposition(const Poco::Net::HTTPResponse& response);
    // Ends a request that got no answer to judge (not ok, connection failed, connection closed) with `reason`.
    void FailConnection(const std::string& reason);
    // The reason for a request that failed with `error` while connecting or waiting for its head.
    std::string ConnectionFailureReason(const std::exception& error) const;
    // The reason for a body that ended before its end.
    std::string BodyFailureReason(bool cutShort) const;
    // "R of E bytes received" (or "R bytes received" without a known length).
    std::string ReceivedText() const;
    bool DeadlinePassed() const;
    void UpdateProgress();
    // Reads the next body bytes into `buffer`; how many (0 when the body ended or broke: see NoteBodyEnd).
    std::int64_t ReadFromBody();
    // Marks the body as ended early by `why` (with the error's text) and sets the reason.
    void NoteBodyEnd(BodyEnd why, const std::string& text);
    // Writes the `n` bytes just read to `out` and moves the counters.
    void WriteOut(std::ostream& out, std::int64_t n);

    SocketWait::StopCheck stopCheck;
    // The owner's stop or the deadline: what the waits for the head ask.
    SocketWait::StopCheck waitCheck;
    Poco::Timespan deadlineLength;
    std::optional<Clock::time_point> deadline;
    std::string failureReason;
    int responseCode = 0;
    Phase phase = Phase::Connecting;
    // The URL of the current hop without its password, and its host and port, for the reasons.
    std::string hopUrl;
    std::string hopTarget; // what the request of this hop sends as its target, encoded once (UrlPath)
    std::string hopAuthority;
    // What ended the body early (the text of a read's error), empty while nothing has.
    std::string bodyError;
    BodyEnd bodyEnd = BodyEnd::None;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    // The session's wait for its answer's head (the session itself).
    AnswerWait* answerWait = nullptr;
    bool sessionSecure = false;
    // The proxy the session goes through.
    std::optional<ProxySettings::Proxy> sessionProxy;
    // The proxies of the request being made, and the one of its current hop (none: direct).
    ProxySettings proxies;
    std::optional<ProxySettings::Proxy> hopProxy;
    // The body of the current response (`bodyStream` while one is read).
    std::istream* responseStream = nullptr;
    // The bytes that arrived with the head, before the body is read.
    std::string bodyStart;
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
    std::string askedRanges;
    std::string contentType;
    std::string contentRange;
    // The URLs requested by the current request, redirects included.
    std::vector<std::string> visited;
    // The output stream whose write position `written` follows (see ReadChunk).
    const std::ostream* positionStream = nullptr;
};

} // namespace Corvane::UpdateManager
