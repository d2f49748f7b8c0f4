/*
 * Performs one GET at a time and turns what goes wrong on the way into a status and a readable
 * reason. Opening a request normalises the address, sends it through proxies and redirects, and
 * judges the last answer's head. The caller then alternates between asking whether the body has
 * ended and reading a piece. The position asked for, the body's length (-1 when unknown) and the
 * bytes received are shared by these steps, for progress, completion and messages. A null response
 * stream means that there is no body left to read.
 */
#include "updatemanager/src/net/HttpTransfer.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/net/HttpTimeouts.h"
#include "updatemanager/src/net/LoggedUrl.h"
#include "updatemanager/src/net/UrlPath.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <vector>

namespace Corvane::UpdateManager {

namespace {

constexpr std::string_view category = LogCategory::Web;
// How much of a refused response's body is kept for its log line.
constexpr std::int64_t refusedBodyLimit = 64 * 1024;

// `length` must be the length of `prefix`, since that many characters of the text are compared
// with the whole prefix.
bool startsWithNoCase(const std::string& text, const char* prefix, std::size_t length)
{
    return text.size() >= length && Poco::icompare(text.substr(0, length), prefix) == 0;
}

// The dot is included and only the last extension counts: "/a/setup.tar.gz" gives ".gz". A path
// that ends in a slash gives an empty string.
std::string lastSegmentExtension(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
    if (segment.empty())
        return std::string();
    return boost::filesystem::path(segment).extension().string();
}

// The file name of a "Content-Disposition" value, or empty when it names none.
std::string dispositionFileName(const std::string& value)
{
    static const std::string key = "filename=";
    std::size_t begin = 0;
    // The value is cut at semicolons and spaces. For attachment; filename="setup.exe" the tokens
    // are attachment, an empty one between the semicolon and the space, and then the file name.
    // The last token ends at the value's size, so `begin` passes it and the loop stops.
    while (begin <= value.size())
    {
        std::size_t end = value.find_first_of("; ", begin);
        if (end == std::string::npos)
            end = value.size();
        const std::string token = value.substr(begin, end - begin);
        if (token.compare(0, key.size(), key) == 0)
        {
            std::string name = token.substr(key.size());
            // Quotes are stripped from both ends, and a name made of nothing but quotes comes back
            // empty.
            const std::size_t last = name.find_last_not_of('"');
            name = last == std::string::npos ? std::string() : name.substr(0, last + 1);
            const std::size_t first = name.find_first_not_of('"');
            return first == std::string::npos ? std::string() : name.substr(first);
        }
        begin = end + 1;
    }
    return std::string();
}

// The URL as text without its credentials: the same resource whoever asks for it.
std::string withoutUserInfo(Poco::URI uri)
{
    uri.setUserInfo(std::string());
    return uri.toString();
}

// The target of a request that a redirect to `location` sends: the path as the server wrote it, unless it is
// relative to the previous address, when it is the path of `resolved`.
std::string redirectTarget(const std::string& location, const Poco::URI& resolved)
{
    const bool wholeUrl = location.find("://") < location.find_first_of("/?#");
    const bool fromRoot = !location.empty() && location[0] == '/';
    return wholeUrl || fromRoot ? RequestTarget(location) : RequestTarget(resolved.getPathAndQuery());
}

bool isRedirect(int code)
{
    // Other 3xx codes, such as 304, are not followed and go on to be judged as final answers.
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The total of a "Content-Range" value ("bytes 100-199/200"); -1 when it names none.
std::int64_t rangeTotal(const std::string& contentRange)
{
    const std::size_t slash = contentRange.rfind('/');
    Poco::UInt64 total = 0;
    // A total given as "*" does not parse and so counts as unknown.
    if (slash == std::string::npos || !Poco::NumberParser::tryParseUnsigned64(contentRange.substr(slash + 1), total))
        return -1;
    return static_cast<std::int64_t>(total);
}

// A response head as the log shows it: as received, but a URL the server names (a redirect to a mirror,
// say) keeps no password. Formatted only when the line is written.
struct LoggedHead
{
    const Poco::Net::HTTPResponse& response;
};

std::ostream& operator<<(std::ostream& out, const LoggedHead& head)
{
    // Works on a copy, because the real Location is still needed afterwards to follow the
    // redirect.
    Poco::Net::HTTPResponse shown(head.response);
    for (const char* name : {"Location", "Content-Location"})
        if (shown.has(name))
            shown.set(name, LoggedUrl(shown.get(name)));
    shown.write(out);
    return out;
}

bool mentionsCertificate(const std::string& text)
{
    std::string lower(text);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 may have as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("certificate") != std::string::npos;
}

std::string seconds(const Poco::Timespan& span)
{
    return std::to_string(span.totalSeconds()) + " s";
}

} // namespace

HttpTransfer::HttpTransfer()
{
    // A session exists from the start, so other methods can use `session` without a null check.
    // `answerWait` points to the same object through its stoppable type and must be replaced
    // whenever `session` is.
    auto made = std::make_unique<StoppableSession<Poco::Net::HTTPClientSession>>();
    answerWait = made.get();
    session = std::move(made);
    // Captures `this` and looks at `stopCheck` on each call, so a check installed later is seen.
    // It returns true for a stop and for a passed deadline alike; OpenRequest tells them apart.
    waitCheck = [this] { return (stopCheck && stopCheck()) || DeadlinePassed(); };
}

HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::UseSession(bool secure, const std::string& host, std::uint16_t port,
                              const std::optional<ProxySettings::Proxy>& proxy)
{
    // The session is kept when kind, host, port and proxy are unchanged, so its connection may be
    // used again. A change in one of them needs a new session.
    if (sessionSecure == secure && session->getHost() == host && session->getPort() == port && sessionProxy == proxy)
        return;
    // The body stream is dropped before the session it was started on is destroyed.
    responseStream = nullptr;
    session.reset();
    if (secure)
    {
        auto made = std::make_unique<StoppableSession<Poco::Net::HTTPSClientSession>>(host, port);
        answerWait = made.get();
        session = std::move(made);
    }
    else
    {
        auto made = std::make_unique<StoppableSession<Poco::Net::HTTPClientSession>>(host, port);
        answerWait = made.get();
        session = std::move(made);
    }
    sessionSecure = secure;
    sessionProxy = proxy;
    if (proxy)
    {
        // The library sends a plain request to the proxy with its absolute URL and opens a CONNECT tunnel
        // for a secure one, whose TLS handshake then checks the server's certificate against `host`.
        // Without credentials no authentication at all: the library would otherwise send empty Basic ones.
        Poco::Net::HTTPClientSession::ProxyConfig config;
        config.host = proxy->host;
        config.port = proxy->port;
        config.username = proxy->user;
        config.password = proxy->password;
        config.authMethod = proxy->HasCredentials() ? Poco::Net::HTTPClientSession::PROXY_AUTH_HTTP_BASIC
                                                    : Poco::Net::HTTPClientSession::PROXY_AUTH_NONE;
        session->setProxyConfig(config);
    }
}

void HttpTransfer::ApplyTimeouts()
{
    const HttpTimeouts timeouts = HttpTimeouts::current();
    Poco::Timespan connect = timeouts.connect;
    Poco::Timespan receive = timeouts.sendReceive;
    // With a deadline no single wait may outlast the time left: 28 s into a 30 s deadline, a
    // connect time-out of 30 s becomes 2 s.
    if (deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
        // At least 1000 microseconds remain, so a deadline that has just passed does not give a
        // zero or negative time-out.
        const Poco::Timespan remaining(std::max<Poco::Timespan::TimeDiff>(1000, left.count()));
        connect = std::min(connect, remaining);
        receive = std::min(receive, remaining);
    }
    session->setTimeout(connect, receive, receive);
}

bool HttpTransfer::DeadlinePassed() const
{
    return deadline && Clock::now() >= *deadline;
}

std::string HttpTransfer::ThroughProxy() const
{
    return hopProxy ? " through proxy " + hopProxy->name : std::string();
}

void HttpTransfer::UpdateProgress()
{
    // With an unknown length the former progress stays. Otherwise the position is set against the
    // whole resource: start 600, length 400 and position 800 give 800 / 1000 = 0.8. An unknown
    // position of -1 is clamped to 0.
    const std::int64_t length = contentLength.load();
    if (length < 0)
        return;
    const std::int64_t expected = start.load() + length;
    if (expected > 0)
        progress.store(std::clamp(static_cast<double>(written.load()) / static_cast<double>(expected), 0.0, 1.0));
}

void HttpTransfer::CloseConnection()
{
    // The session object itself stays and can connect again for the next request; what goes is its
    // connection and the body that was being read.
    responseStream = nullptr;
    try
    {
        session->reset();
    }
    catch (const Poco::Exception&)
    {
        // The connection is gone either way.
    }
}

void HttpTransfer::SetStatus(TransferStatus next)
{
    const TransferStatus previous = status;
    status = next;
    if (previous != next)
        logLine(category, LogLevel::Debug, "Transfer status ", TransferStatusName(previous), " -> ",
                TransferStatusName(next));
}

bool HttpTransfer::RefuseRedirect(const Poco::URI& from, const std::string& to, const std::string& why)
{
    // Both addresses pass through LoggedUrl before they enter the reason. The result is false so
    // that FollowRedirect can return this call directly; its caller sets `ok` and the status.
    failureReason = "The redirect from " + LoggedUrl(from.toString()) + " to " + LoggedUrl(to) +
                    " was not followed: " + why + ".";
    return false;
}

bool HttpTransfer::FollowRedirect(Poco::URI& uri, bool& secure, const std::string& location, int followed)
{
    // `uri`, `secure`, `hopTarget` and `visited` change only after all the checks below have
    // passed, so a refused redirect leaves them describing the hop that sent it.
    Poco::URI next;
    try
    {
        next = Poco::URI(uri, EncodedUrl(location));
    }
    catch (const Poco::Exception& error)
    {
        logLine(category, LogLevel::Error, "Bad redirect from ", LoggedUrl(uri.toString()), " to ",
                LoggedUrl(location), ": ", error.displayText());
        return RefuseRedirect(uri, location, "its address cannot be read (" + error.displayText() + ")");
    }
    const std::string target = LoggedUrl(next.toString());
    const bool nextSecure = Poco::icompare(next.getScheme(), "https") == 0;
    if (!nextSecure && Poco::icompare(next.getScheme(), "http") != 0)
    {
        logLine(category, LogLevel::Error, "Redirect to an unsupported URL refused, last URL: ", target);
        return RefuseRedirect(uri, next.toString(), "only http and https addresses are followed");
    }
    // A step from HTTP up to HTTPS is followed; once there, the chain cannot go back.
    if (secure && !nextSecure)
    {
        logLine(category, LogLevel::Error, "Redirect from HTTPS to plain HTTP refused, last URL: ", target);
        return RefuseRedirect(uri, next.toString(), "it leads from HTTPS to plain HTTP");
    }
    // `followed` is 0 at the first redirect, so exactly MaxRedirects of them are followed and the
    // next is refused.
    if (followed >= MaxRedirects)
    {
        logLine(category, LogLevel::Error, "Too many redirects (more than ", MaxRedirects, "), last URL: ", target);
        return RefuseRedirect(uri, next.toString(), "more than " + std::to_string(MaxRedirects) + " redirects");
    }
    // `visited` begins with the address first asked for, so A to B and back to A is refused at the
    // second redirect. Leaving out the user info keeps a change of credentials from hiding a loop.
    if (std::find(visited.begin(), visited.end(), withoutUserInfo(next)) != visited.end())
    {
        logLine(category, LogLevel::Error, "Redirect loop, last URL: ", target);
        return RefuseRedirect(uri, next.toString(), "the redirects go round in a loop");
    }
    logLine(category, LogLevel::Info, "Redirected to ", target);
    visited.push_back(withoutUserInfo(next));
    hopTarget = redirectTarget(location, next);
    uri = next;
    secure = nextSecure;
    return true;
}

void HttpTransfer::SendRequest(const Poco::URI& uri, bool secure, const std::string& userInfo,
                               const Headers& headers, Poco::Net::HTTPResponse& response, std::string& target)
{
    // The hop's proxy, address and authority are set before anything is sent, because the failure
    // sentences are built from them and must name the hop that failed.
    hopProxy.reset();
    hopProxy = proxies.For(secure, uri.getHost());
    hopUrl = LoggedUrl(uri.toString());
    hopAuthority = uri.getHost() + ":" + std::to_string(uri.getPort());
    UseSession(secure, uri.getHost(), uri.getPort(), hopProxy);
    // Done for each hop and after UseSession, since the session may be new and less of the
    // deadline is left than before.
    ApplyTimeouts();

    target = hopTarget;
    logLine(category, LogLevel::Info, "Request URI: ", target);
    if (hopProxy)
        logLine(category, LogLevel::Info, "Through proxy ", hopProxy->name);

    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!userInfo.empty())
    {
        // Split at the first colon, so the password may contain more of them: "user:a:b" gives the
        // password "a:b". Without a colon the whole text is the user and the password is empty.
        const std::size_t colon = userInfo.find(':');
        const std::string user = userInfo.substr(0, colon);
        const std::string password = colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
        logLine(category, LogLevel::Debug, "Authenticate with ", user);
        Poco::Net::HTTPBasicCredentials(user, password).authenticate(request);
    }
    // `set` replaces a header of the same name, so the caller's headers win over the credentials
    // above, and the Range set below wins over the caller's.
    for (const auto& [name, value] : headers)
        request.set(name, value);
    // An explicit list of ranges takes precedence over the start position. A start of 500 alone
    // sends "bytes=500-", the rest of the resource.
    if (!askedRanges.empty())
        request.set("Range", "bytes=" + askedRanges);
    else if (start.load() > 0)
        request.set("Range", "bytes=" + std::to_string(start.load()) + "-");

    // The phase is what later tells a server that could not be reached from one that did not
    // answer; sendRequest is the call that connects.
    phase = Phase::Connecting;
    session->sendRequest(request);
    phase = Phase::Waiting;
    // What ReceiveHead returns is handed to the body buffer by StartBody, ahead of what is read
    // from the session.
    bodyStart = answerWait->ReceiveHead(response, session->getTimeout(), waitCheck);
    logLine(category, LogLevel::Debug, "Response Header: ", LoggedHead{response});
}

bool HttpTransfer::SendFollowingRedirects(Poco::URI& uri, bool& secure, const Headers& headers,
                                          std::optional<Poco::Net::HTTPResponse>& answer, std::string& target)
{
    // The credentials of the URL go to its own host and port only, never to one that a redirect names.
    const std::string userInfo = uri.getUserInfo();
    const std::string firstHost = uri.getHost();
    const std::uint16_t firstPort = uri.getPort();
    for (int followed = 0;; ++followed)
    {
        // Credentials written in a redirect's own address are used first. The port counts too: a
        // redirect from port 80 to 443 of the same host does not get the first address's
        // credentials.
        std::string credentials = uri.getUserInfo();
        if (credentials.empty() && Poco::icompare(uri.getHost(), firstHost) == 0 && uri.getPort() == firstPort)
            credentials = userInfo;
        // A fresh response for each hop, so that no header of the redirect lingers in the final
        // answer.
        answer.emplace();
        SendRequest(uri, secure, credentials, headers, *answer, target);
        // A redirect code without a Location cannot be followed and is handed on as the final
        // answer, which AcceptStatus then does not accept.
        if (!isRedirect(static_cast<int>(answer->getStatus())) || !answer->has("Location"))
            return true;
        // The redirect's body is not read. Left on a connection that is used again, its bytes
        // would stand before the next answer.
        CloseConnection();
        if (!FollowRedirect(uri, secure, answer->get("Location"), followed))
        {
            // RefuseRedirect has already filled in the reason. After false, OpenRequest returns
            // without judging a response.
            ok = false;
            SetStatus(TransferStatus::RequestError);
            return false;
        }
        // The extension follows the address that finally answers, and a Content-Disposition may
        // still replace it.
        extension = lastSegmentExtension(uri.getPath());
    }
}

Poco::URI HttpTransfer::BeginRequest(const std::string& url, bool& secure)
{
    // Clears what the previous request left behind. `start`, `askedRanges` and `deadlineLength`
    // are left as they are, since they say what the caller wants of this request.
    SetStatus(TransferStatus::NotStarted);
    progress.store(0.0);
    received = 0;
    responseStream = nullptr;
    positionStream = nullptr;
    hopProxy.reset();
    failureReason.clear();
    responseCode = 0;
    contentType.clear();
    contentRange.clear();
    bodyError.clear();
    bodyEnd = BodyEnd::None;
    deadline.reset();
    // One fixed moment for the whole request, redirects and body included, rather than a fresh
    // allowance for each step. A length of zero means no deadline.
    if (deadlineLength.totalMicroseconds() > 0)
        deadline = Clock::now() + std::chrono::microseconds(deadlineLength.totalMicroseconds());

    secure = startsWithNoCase(url, "https://", 8);
    std::string fullUrl = url;
    if (!secure && !startsWithNoCase(url, "http://", 7))
        fullUrl = "http://" + url;
    const std::string encoded = EncodedUrl(fullUrl);
    Poco::URI uri(encoded);
    hopTarget = RequestTarget(encoded);
    hopUrl = LoggedUrl(uri.toString());
    hopAuthority = uri.getHost() + ":" + std::to_string(uri.getPort());
    extension = lastSegmentExtension(uri.getPath());
    visited.assign(1, withoutUserInfo(uri));
    // Read once per request, so that its hops all choose from the same proxy settings.
    proxies = ProxySettings::FromEnvironment();
    return uri;
}

void HttpTransfer::OpenRequest(const std::string& url, const Headers& headers)
{
    bool secure = false;
    Poco::URI uri = BeginRequest(url, secure);
    try
    {
        std::optional<Poco::Net::HTTPResponse> answer;
        std::string target;
        // On false the status and the reason are already set, and there is no body to read.
        if (!SendFollowingRedirects(uri, secure, headers, answer, target))
            return;
        JudgeResponse(*answer, target, secure, url);
    }
    catch (const TransferStopped&)
    {
        // The same exception reports a stop and a passed deadline, so the clock decides; when both
        // hold, the deadline is reported.
        if (DeadlinePassed())
        {
            logLine(category, LogLevel::Error, "Error connecting to ", LoggedUrl(url), ThroughProxy(),
                    ": no answer within ", seconds(deadlineLength));
            FailConnection("The server " + hopAuthority + ThroughProxy() + " did not answer within the deadline of " +
                           seconds(deadlineLength) + " (" + hopUrl + ").");
            return;
        }
        logLine(category, LogLevel::Info, "Request to ", LoggedUrl(url), ThroughProxy(), " stopped");
        FailConnection("The request for " + hopUrl + " was stopped.");
    }
    catch (const Poco::Exception& error)
    {
        logLine(category, LogLevel::Error, "Error connecting to ", LoggedUrl(url), ThroughProxy(), ": ",
                error.displayText());
        FailConnection(ConnectionFailureReason(error));
    }
    catch (const std::exception& error)
    {
        logLine(category, LogLevel::Error, "Error connecting to ", LoggedUrl(url), ThroughProxy(), ": ",
                error.what());
        FailConnection(ConnectionFailureReason(error));
    }
}

void HttpTransfer::FailConnection(const std::string& reason)
{
    // The reason comes in as finished text, so closing the connection here cannot change what it
    // says.
    ok = false;
    CloseConnection();
    SetStatus(TransferStatus::ConnectionFailed);
    failureReason = reason;
}

std::string HttpTransfer::ConnectionFailureReason(const std::exception& error) const
{
    const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
    const std::string text = poco != nullptr ? poco->displayText() : std::string(error.what());
    const std::string where = " (" + hopUrl + ").";
    const HttpTimeouts timeouts = HttpTimeouts::current();
    // The tests run from the particular to the general. The deadline comes first because it
    // shortens the other time-outs, so a plain time-out may really be the deadline's doing.
    if (DeadlinePassed())
        return "The server " + hopAuthority + ThroughProxy() + " did not answer within the deadline of " +
               seconds(deadlineLength) + where;
    // While connecting through a proxy, an unknown name or a refused connection concerns the proxy
    // and not the server, so this precedes those tests. TLS errors are left out because the
    // handshake is with the server, through the tunnel.
    if (hopProxy && phase == Phase::Connecting && dynamic_cast<const Poco::Net::SSLException*>(&error) == nullptr)
        return "The proxy " + hopProxy->name + " could not be used to reach " + hopAuthority + ": " + text + where;
    if (dynamic_cast<const Poco::Net::HostNotFoundException*>(&error) != nullptr ||
        dynamic_cast<const Poco::Net::NoAddressFoundException*>(&error) != nullptr)
        return "The server name " + session->getHost() + " could not be resolved; check the address and the "
               "network connection" + where;
    if (dynamic_cast<const Poco::Net::ConnectionRefusedException*>(&error) != nullptr)
        return "The server " + hopAuthority + " refused the connection; it may be down or the port wrong" + where;
    // Must stand before the general NetException test below, since SSLException derives from
    // NetException, as do the name and refusal errors above.
    if (dynamic_cast<const Poco::Net::SSLException*>(&error) != nullptr)
        return mentionsCertificate(text)
                   ? "The secure connection to " + hopAuthority + " was refused because its certificate could not "
                     "be verified: " + text + where
                   : "The secure connection to " + hopAuthority + " failed: " + text + where;
    // The phase picks both the wording and the limit quoted: the connect time-out before the
    // request is out, the receive time-out after.
    if (dynamic_cast<const Poco::TimeoutException*>(&error) != nullptr)
        return phase == Phase::Connecting
                   ? "The server " + hopAuthority + " could not be reached within " + seconds(timeouts.connect) + where
                   : "The server " + hopAuthority + ThroughProxy() + " sent no answer within " +
                         seconds(timeouts.sendReceive) + where;
    if (dynamic_cast<const Poco::Net::NetException*>(&error) != nullptr && phase == Phase::Connecting)
        return "The server " + hopAuthority + " could not be reached: " + text + where;
    return "The server " + hopAuthority + ThroughProxy() + " did not give a usable answer: " + text + where;
}

void HttpTransfer::JudgeResponse(const Poco::Net::HTTPResponse& response, const std::string& target, bool secure,
                                 const std::string& url)
{
    // The order below matters. StartBody needs the length, AcceptStatus may then correct the
    // length and the start, and RefuseResponse reads the body that StartBody opened.
    responseCode = static_cast<int>(response.getStatus());
    contentType = response.get(Poco::Net::HTTPMessage::CONTENT_TYPE, std::string());
    contentRange = response.get("Content-Range", std::string());
    ReadContentLength(response, target);
    StartBody(response, secure);
    AcceptStatus(response, target);
    if (!ok)
        RefuseResponse(response, target, secure, url);
    TakeDisposition(response);
    UpdateProgress();
}

void HttpTransfer::ReadContentLength(const Poco::Net::HTTPResponse& response, const std::string& target)
{
    const std::string lengthText = response.get(Poco::Net::HTTPMessage::CONTENT_LENGTH, std::string());
    if (lengthText.empty())
    {
        contentLength.store(-1);
        logLine(category, LogLevel::Warning, "ContentLength not found in response of request ", target);
    }
    else
    {
        // A length that is not a number throws, which OpenRequest reports as a failed connection.
        contentLength.store(Poco::NumberParser::parse64(lengthText, ','));
    }
    // Not done for an explicit list of ranges, because such a body is not simply the rest of the
    // resource.
    if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT && contentLength.load() < 0 &&
        askedRanges.empty())
    {
        // Without a length the range's total tells where the body ends.
        const std::int64_t total = rangeTotal(response.get("Content-Range", std::string()));
        // With start 100 and "bytes 100-199/200" the length becomes 200 - 100 = 100. An unknown
        // total of -1 fails the test and leaves the length unknown.
        if (total >= start.load())
            contentLength.store(total - start.load());
    }
}

void HttpTransfer::StartBody(const Poco::Net::HTTPResponse& response, bool secure)
{
    const HttpTimeouts timeouts = HttpTimeouts::current();
    SocketBodyBuffer::Limits limits;
    // The deadline is passed on as the same moment that limited the head, so the body gets only
    // what is left of it.
    limits.deadline = deadline;
    limits.lowSpeedBytes = timeouts.lowSpeedBytes;
    limits.lowSpeedTime = std::chrono::microseconds(timeouts.lowSpeedTime.totalMicroseconds());
    // In a chunked body the chunks themselves mark the end, so no length is given to the buffer.
    const bool chunked = response.getChunkedTransferEncoding();
    bodyBuffer.start(*session, std::move(bodyStart), chunked ? -1 : contentLength.load(), chunked, secure, &stopCheck,
                     limits);
    // The stream object is used again for each body. An end or error bit left by the last one
    // would make the new body look finished.
    bodyStream.clear();
    responseStream = &bodyStream;
}

void HttpTransfer::AcceptStatus(const Poco::Net::HTTPResponse& response, const std::string& target)
{
    const int code = static_cast<int>(response.getStatus());
    ok = code == 200 || code == 201 || code == 202 || code == 206;
    // Progress and the received counts are reckoned from `start`, so it must fall to 0 when the
    // answer begins at the first byte. A caller that meant to append has to look at the start
    // again before writing.
    if (ok && code != 206 && start.load() > 0)
    {
        // The range was ignored: the body is the whole resource, from its first byte.
        logLine(category, LogLevel::Warning, "Range from ", start.load(), " not honoured by request ", target,
                ", the whole resource follows");
        start.store(0);
    }
    if (code != 416)
        return;
    const std::string range = response.get("Content-Range", std::string());
    const std::size_t slash = range.rfind('/');
    if (slash == std::string::npos)
        return;
    Poco::UInt64 total = 0;
    if (Poco::NumberParser::tryParseUnsigned64(range.substr(slash + 1), total))
    {
        contentLength.store(static_cast<std::int64_t>(total) - start.load());
        ok = contentLength.load() == 0;
    }
    else
    {
        logLine(category, LogLevel::Error, "Bad response header: Content-Range: ", range);
        SetStatus(TransferStatus::RequestError);
    }
}

void HttpTransfer::RefuseResponse(const Poco::Net::HTTPResponse& response, const std::string& target, bool secure,
                                  const std::string& url)
{
    const int code = static_cast<int>(response.getStatus());
    std::ostringstream refused;
    response.write(refused);
    // BodyEnded sets a status and perhaps a reason of its own, so the final ones are set after
    // this loop.
    while (!BodyEnded())
    {
        ReadChunk(refused);
        // Closing clears the response stream, which makes the next BodyEnded return true. The
        // limit is tested after a piece is added, so the text may exceed it by up to one piece.
        if (received > refusedBodyLimit)
            CloseConnection();
    }
    // A plain request cannot tell the proxy's refusal from the server's answer (see ProxySettings).
    const bool proxyRefused = hopProxy && !secure && ProxySettings::IsProxyRefusal(code, hopProxy->HasCredentials());
    // A proxy's refusal counts as a failed connection, because the server itself was not reached.
    SetStatus(proxyRefused ? TransferStatus::ConnectionFailed : TransferStatus::RequestError);
    logLine(category, LogLevel::Error, "Request ", target, " failed,\n  response:\n", refused.str());
    const std::string answered = std::to_string(code) + " " + response.getReason();
    failureReason = "The server answered " + answered + " for " + hopUrl + ".";
    if (!proxyRefused)
        return;
    logLine(category, LogLevel::Error, "Error connecting to ", LoggedUrl(url), ThroughProxy(),
            ": the proxy answered ", code, " ", response.getReason());
    failureReason = "The proxy " + hopProxy->name + " refused the request for " + hopUrl + ": it answered " +
                    answered + ".";
}

void HttpTransfer::TakeDisposition(const Poco::Net::HTTPResponse& response)
{
    const std::string disposition = response.get("Content-Disposition", std::string());
    if (disposition.empty())
        return;
    const std::string name = dispositionFileName(disposition);
    const std::size_t dot = name.rfind('.');
    // Replaces the extension taken from the address. A name without a dot leaves that one in
    // place.
    if (dot != std::string::npos)
        extension = name.substr(dot);
}

std::int64_t HttpTransfer::ReadChunk(std::ostream& out)
{
    // A result of 0 does not by itself mean the end, since a failed read can give it too;
    // BodyEnded decides.
    if (responseStream == nullptr)
        return 0;
    const std::int64_t n = ReadFromBody();
    // Bytes that came before a failure are written first, so the output holds what did arrive.
    if (n > 0)
        WriteOut(out, n);
    // CloseConnection clears the pointer, but BodyEnded still needs the stream's error bits to set
    // the status, so the pointer is put back. The stream is a member and outlives the connection.
    if (responseStream->bad())
    {
        std::istream* stream = responseStream;
        CloseConnection();
        responseStream = stream;
    }
    return n;
}

std::int64_t HttpTransfer::ReadFromBody()
{
    // Takes what the stream has buffered (refilling it when empty) rather than insisting on 8192 bytes: a
    // connection that breaks during a refill then loses none of the bytes that had already arrived.
    std::int64_t n = 0;
    // Reads from the buffer directly, because a read through the istream would catch the
    // exceptions below and leave just an error bit, without the cause.
    std::streambuf* source = responseStream->rdbuf();
    try
    {
        std::streamsize available = source->in_avail();
        if (available <= 0)
        {
            // `sgetc` refills the buffer without consuming a byte. At the end both bits are set,
            // as a stream read that found nothing would do.
            if (std::char_traits<char>::eq_int_type(source->sgetc(), std::char_traits<char>::eof()))
                responseStream->setstate(std::ios::eofbit | std::ios::failbit);
            available = source->in_avail();
        }
        if (available > 0)
            n = source->sgetn(buffer.data(), std::min<std::streamsize>(available, ChunkSize));
        // Like a stream read, notice the end of the body together with its last bytes.
        if (n > 0 && source->in_avail() <= 0 &&
            std::char_traits<char>::eq_int_type(source->sgetc(), std::char_traits<char>::eof()))
            responseStream->setstate(std::ios::eofbit);
    }
    catch (const TransferStopped&)
    {
        NoteBodyEnd(BodyEnd::Stopped, std::string());
    }
    catch (const TransferLimitReached& limit)
    {
        NoteBodyEnd(limit.kind == TransferLimitReached::Kind::Deadline ? BodyEnd::Deadline : BodyEnd::LowSpeed,
                    limit.what());
    }
    catch (const Poco::TimeoutException& error)
    {
        NoteBodyEnd(BodyEnd::Silence, error.displayText());
    }
    catch (const Poco::Exception& error)
    {
        NoteBodyEnd(BodyEnd::Error, error.displayText());
    }
    catch (const std::exception& error)
    {
        NoteBodyEnd(BodyEnd::Error, error.what());
    }
    catch (...)
    {
        NoteBodyEnd(BodyEnd::Error, std::string());
    }
    // `n` keeps its value when the look-ahead after the read throws, so the bytes already taken
    // are still written and counted.
    return n;
}

void HttpTransfer::NoteBodyEnd(BodyEnd why, const std::string& text)
{
    // The cause and its text must be stored before BodyFailureReason, which reads them. The bad
    // bit then carries the failure to ReadChunk and BodyEnded, which builds the sentence again
    // once the last bytes are counted.
    bodyEnd = why;
    bodyError = text;
    failureReason = BodyFailureReason(false);
    responseStream->setstate(std::ios::badbit);
}

void HttpTransfer::WriteOut(std::ostream& out, std::int64_t n)
{
    // The position is asked of the stream once per request; after that, sequential writes move it by n.
    const bool knownPosition = &out == positionStream && written.load() >= 0;
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    // `written` is the position in the output, not a count of body bytes. After a failed write it
    // is -1, so the next write asks the stream again. The first question comes after a write and
    // so includes its bytes.
    if (out.fail() || out.bad())
        written.store(-1);
    else if (knownPosition)
        written.store(written.load() + n);
    else
        written.store(static_cast<std::int64_t>(out.tellp()));
    positionStream = &out;
    UpdateProgress();
    // Counts what the body delivered even if the output refused it, so the end of the body is
    // still recognised. Whether the output took the bytes must be asked of the output stream.
    received += n;
}

bool HttpTransfer::BodyEnded()
{
    if (responseStream == nullptr)
        return true;
    const std::int64_t length = contentLength.load();
    // Tested before the stream's bits, so a body that is complete is not called broken for an
    // error after its last byte. A length of 0 ends here without a read.
    if (length >= 0 && received >= length)
    {
        SetStatus(TransferStatus::BodyComplete);
        responseStream = nullptr;
        return true;
    }
    // Tested before the failure bits, because an orderly end can set the fail bit too.
    if (responseStream->eof())
    {
        // A body that ends (by an orderly close) before its announced length was cut short.
        if (length >= 0)
        {
            CloseConnection();
            SetStatus(TransferStatus::BodyInterrupted);
            failureReason = BodyFailureReason(true);
            return true;
        }
        SetStatus(TransferStatus::BodyComplete);
        responseStream = nullptr;
        return true;
    }
    if (responseStream->fail() || responseStream->bad())
    {
        // Clears the response stream, so a later call returns true at once and leaves the status
        // and the reason as they are set here.
        CloseConnection();
        // Interrupted means that bytes are known to be missing: with start 600 and length 400, a
        // position of 900 is short of 1000. Without a length that cannot be known, and the status
        // is a request error.
        SetStatus((length < 0 || written.load() >= start.load() + length) ? TransferStatus::RequestError
                                                                         : TransferStatus::BodyInterrupted);
        failureReason = BodyFailureReason(false);
        return true;
    }
    return false;
}

void HttpTransfer::ReadBody(std::ostream& out)
{
    // Nothing is returned: the status and the failure reason tell how the body ended.
    while (!BodyEnded())
        ReadChunk(out);
}

std::string HttpTransfer::ReceivedText() const
{
    const std::int64_t length = contentLength.load();
    // Counted from the beginning of the resource, not of this answer: start 600, length 400 and
    // 100 bytes received read as "700 of 1000 bytes received".
    const std::int64_t got = start.load() + received;
    if (length < 0)
        return std::to_string(got) + " bytes received";
    return std::to_string(got) + " of " + std::to_string(start.load() + length) + " bytes received";
}

std::string HttpTransfer::BodyFailureReason(bool cutShort) const
{
    const HttpTimeouts timeouts = HttpTimeouts::current();
    const std::string server = "The server " + hopAuthority + ThroughProxy();
    const std::string what = " (" + hopUrl + ", " + ReceivedText() + ").";
    // An orderly close throws nothing, so `bodyEnd` holds no cause for it and the caller has to
    // say that the body was cut short.
    if (cutShort)
        return "The answer from " + hopUrl + " was cut short: the connection closed after " + ReceivedText() + ".";
    switch (bodyEnd)
    {
    case BodyEnd::Stopped:
        return "The transfer of " + hopUrl + " was stopped (" + ReceivedText() + ").";
    case BodyEnd::Deadline:
        return "The answer from " + hopUrl + " did not arrive within the deadline of " + seconds(deadlineLength) +
               " (" + ReceivedText() + ").";
    case BodyEnd::LowSpeed:
        return server + " sent fewer than " + std::to_string(timeouts.lowSpeedBytes) + " bytes in " +
               seconds(timeouts.lowSpeedTime) + what;
    case BodyEnd::Silence:
        return server + " sent nothing for " + seconds(timeouts.sendReceive) + what;
    case BodyEnd::Error:
    case BodyEnd::None:
        break;
    }
    // Also reached when the stream failed without a recorded cause, which is why there is a
    // wording for an empty error text.
    const std::string error = bodyError.empty() ? std::string("the connection broke") : bodyError;
    return "The answer from " + hopUrl + " broke off: " + error + " (" + ReceivedText() + ").";
}

} // namespace Corvane::UpdateManager
