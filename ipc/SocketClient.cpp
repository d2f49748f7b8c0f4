/*
 * Exchanges length-prefixed text frames over a local stream socket, with one reader thread doing
 * the transfers. Callers fill the outbox, raise `sendPending` and write to a wake pipe; the reader
 * takes the message, sends it and answers through a promise whose future the caller holds. A valid
 * future marks the client as busy until its result is fetched. `connectionMutex` keeps the socket
 * from being replaced during a round of traffic, and `closeMutex` keeps it from being closed while
 * the reader polls it.
 */
#include "ipc/SocketClient.h"

#include "ipc/MessageKeys.h"
#include "platform/PlatformService.h"
#include "platform/ThreadService.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Corvane::IPC {
namespace {

// Upper limit of a single poll, so that loops look at `stopping` and the timeout again at least
// this often.
constexpr int readinessRoundMs = 50;
constexpr int idleSleepMs = 10;
constexpr std::size_t bodyPieceBytes = 1024;
constexpr std::size_t socketPathBytes = 103; // the address holds 104 bytes, the last one the terminating zero

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

bool setNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Reads the text of a frame: "source..." LF, optionally "reply:" ("1" | "0") LF, then "message:" or
// "notif:" and the payload. False when it does not follow that form.
bool parseBody(const std::string& body, bool& notification, std::string& payload)
{
    // Only the key and at least one more character are required of the first line; the sender's
    // name is not passed on. For example "source:app\nreply:0\nnotif:x" gives a notification with
    // payload "x".
    const std::string source = MessageKeys::source;
    const std::size_t firstEnd = body.find('\n');
    const std::string first = body.substr(0, firstEnd);
    if (first.size() <= source.size() || first.compare(0, source.size(), source) != 0 || firstEnd == std::string::npos)
        return false;

    std::size_t position = firstEnd + 1;
    auto nextKey = [&](std::string& key) {
        // A key runs to the next colon, even across a line feed; such a key matches none of the
        // known names and the frame is rejected. Colons inside the payload are never searched for.
        const std::size_t colon = body.find(':', position);
        if (colon == std::string::npos)
            return false;
        key = body.substr(position, colon - position);
        position = colon + 1;
        return true;
    };
    std::string key;
    if (!nextKey(key))
        return false;
    if (key == MessageKeys::reply)
    {
        const std::size_t lineEnd = body.find('\n', position);
        if (lineEnd == std::string::npos)
            return false;
        const std::string value = body.substr(position, lineEnd - position);
        if (value != "1" && value != "0")
            return false;
        position = lineEnd + 1;
        if (!nextKey(key))
            return false;
    }
    if (key == MessageKeys::notif)
        notification = true;
    else if (key == MessageKeys::message)
        notification = false;
    else
        return false;

    // The payload's lines joined with line feeds: a final line feed does not survive.
    payload = body.substr(position);
    // One line feed at most is removed: "a\n\n" becomes "a\n".
    if (!payload.empty() && payload.back() == '\n')
        payload.pop_back();
    return true;
}

} // namespace

SocketClient::SocketClient(const std::string& clientName, const std::string& serverName,
                           std::function<void(const std::string&)> messageCallback, std::uint32_t timeout,
                           bool connectNow)
    : IMessageClient(clientName, serverName), timeoutMs(timeout), onMessage(std::move(messageCallback))
{
    // The wake pipe exists before the reader thread that waits on it.
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        wakeRead = ends[0];
        wakeWrite = ends[1];
    }
    // Started in the body, not in the initializer list, because the mutexes and `closing` are
    // declared after `reader` and must exist before the thread uses them.
    reader = std::thread([this] { readerLoop(); });
    if (connectNow)
        connect();
}

SocketClient::~SocketClient()
{
    // The flag is set before the wake, so a reader roused from its poll sees it. The reader
    // settles the outstanding promise on its way out, which ends the wait below, and the
    // descriptors are closed only after the join because the reader still uses them until then.
    stopping = true;
    wake();
    if (pendingFuture.valid())
        pendingFuture.wait();
    reader.join();
    const int descriptor = socketDescriptor.exchange(-1);
    if (descriptor >= 0)
        ::close(descriptor);
    if (wakeRead >= 0)
        ::close(wakeRead);
    if (wakeWrite >= 0)
        ::close(wakeWrite);
}

std::string SocketClient::socketPathFor(const std::string& serverName)
{
    // The prefix takes 13 bytes, which leaves 90 for the server name; the rest of a longer name is
    // cut off.
    return (MessageKeys::socketPrefix + serverName).substr(0, socketPathBytes);
}

void SocketClient::wake()
{
    const char byte = 1;
    if (wakeWrite >= 0)
    {
        // The result can be ignored: the pipe is non-blocking, and a write that fails because it
        // is full leaves enough bytes there to wake the reader.
        [[maybe_unused]] ssize_t n = ::write(wakeWrite, &byte, 1);
    }
}

// Called with `connectionMutex` held, by a connecting thread or by the reader itself. The caller
// must not hold `closeMutex`, which is locked here and is not recursive.
void SocketClient::closeSocket()
{
    if (socketDescriptor.load() < 0)
        return;
    // Set before the wake: the reader leaves its poll, sees the flag and idles instead of taking
    // `closeMutex` again ahead of this thread.
    closing = true;
    wake();
    std::lock_guard<std::mutex> lock(closeMutex);
    const int descriptor = socketDescriptor.exchange(-1);
    if (descriptor >= 0)
        ::close(descriptor);
    closing = false;
}

ConnectResult SocketClient::connect()
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    const int descriptor = socketDescriptor.load();
    if (descriptor >= 0)
    {
        char byte = 0;
        // Peeking leaves the byte in the stream for the reader. Waiting data or "would block"
        // means the connection is up; 0 means the service closed it, and a new one is made.
        const ssize_t n = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 || (n < 0 && wouldBlock()))
            return ConnectResult{IPCErrorCode(IPCErrorCode::NoError), false};
    }
    // The flag says that a new attempt was made, even a failed one, so the error has to be looked
    // at first.
    return ConnectResult{reconnectLocked(), true};
}

IPCErrorCode SocketClient::reconnect()
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    return reconnectLocked();
}

// Expects `connectionMutex` to be held; connect uses this instead of reconnect, which would lock
// the mutex a second time.
IPCErrorCode SocketClient::reconnectLocked()
{
    closeSocket();
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return IPCErrorCode(IPCErrorCode::ConnectionError);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPathFor(server);
    // No terminator is copied; the zero-initialized address supplies it.
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    // Non-blocking mode comes first so that a listener unable to accept at once yields an error
    // instead of stalling this thread with the lock held.
    if (!setNonBlocking(descriptor)
        || ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(descriptor);
        return IPCErrorCode(IPCErrorCode::ConnectionError);
    }
    // Published only once connected, so the reader never sees a half-made socket.
    socketDescriptor = descriptor;
    return IPCErrorCode(IPCErrorCode::NoError);
}

void SocketClient::putInOutbox(const std::string& message, bool reply)
{
    // A promise delivers one result, so each message gets a new one. The fields are filled in
    // before `sendPending` is raised; from then on they belong to the reader until the future is
    // ready. Copying the name lets setName run meanwhile without touching the message under way.
    outboxPromise = std::promise<IPCErrorCode>();
    pendingFuture = outboxPromise.get_future();
    outName = name;
    outMessage = message;
    expectsReply = reply;
    sendPending.exchange(true);
    wake();
}

IPCErrorCode SocketClient::readyToSend(bool connectFirst)
{
    // The future stays valid after the reply has arrived, so a request blocks further messages
    // until receiveReply fetches its result.
    if (pendingFuture.valid())
        return IPCErrorCode(IPCErrorCode::Busy);
    return connectFirst ? connect().error : IPCErrorCode(IPCErrorCode::NoError);
}

IPCErrorCode SocketClient::send(const std::string& message, bool connectFirst)
{
    if (const IPCErrorCode error = readyToSend(connectFirst))
        return error;
    putInOutbox(message, false);
    // Blocks until the reader has written the frame or failed; get() also invalidates the future,
    // which frees the outbox.
    return pendingFuture.get();
}

IPCErrorCode SocketClient::request(const std::string& message, bool connectFirst)
{
    if (const IPCErrorCode error = readyToSend(connectFirst))
        return error;
    putInOutbox(message, true);
    return IPCErrorCode(IPCErrorCode::NoError);
}

IPCErrorCode SocketClient::receiveReply(std::string& reply)
{
    if (!pendingFuture.valid())
        return IPCErrorCode(IPCErrorCode::NoPendingRequest);
    // No time limit is applied here: the reader enforces it in serveOutbox and then completes the
    // promise. Errors from sending the request also surface at this point.
    const IPCErrorCode code = pendingFuture.get();
    reply = replyText;
    return code;
}

bool SocketClient::timedOut(Clock::time_point started) const
{
    // A timeout of 0 means no limit.
    return timeoutMs != 0 && Clock::now() - started >= std::chrono::milliseconds(timeoutMs);
}

bool SocketClient::waitReadable(int milliseconds)
{
    pollfd wait{socketDescriptor.load(), POLLIN, 0};
    return ::poll(&wait, 1, milliseconds) > 0;
}

IPCErrorCode SocketClient::sendFrame()
{
    const std::string text = std::string(MessageKeys::source) + ":" + outName + "\n" + MessageKeys::reply + ":"
                             + (expectsReply ? "1" : "0") + "\n" + MessageKeys::message + ":" + outMessage;
    // Counts the text without the prefix. Name "app", message "hi" and a wanted reply give 11 + 8
    // + 10 = 29, and 33 bytes go out.
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    std::string bytes(sizeof length, '\0');
    std::memcpy(bytes.data(), &length, sizeof length);
    bytes += text;

    const Clock::time_point started = Clock::now();
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // The kernel may take only part of the frame, hence the offset `done`. MSG_NOSIGNAL turns
        // a vanished peer into an error instead of a SIGPIPE signal.
        const ssize_t n = ::send(socketDescriptor.load(), bytes.data() + done, bytes.size() - done,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || !wouldBlock() || stopping)
        {
            closeSocket();
            return IPCErrorCode(IPCErrorCode::ConnectionError);
        }
        // A partly sent frame cannot be resumed later, so giving up means closing the socket.
        if (timedOut(started))
        {
            closeSocket();
            return IPCErrorCode(IPCErrorCode::Timeout);
        }
        pollfd wait{socketDescriptor.load(), POLLOUT, 0};
        ::poll(&wait, 1, readinessRoundMs);
    }
    return IPCErrorCode(IPCErrorCode::NoError);
}

// Fills the whole buffer or fails, closing the socket on failure because the position within the
// stream would be lost. `started` is the start of the frame, so one timeout spans its length and
// body together.
IPCErrorCode SocketClient::readExactly(char* buffer, std::size_t size, Clock::time_point started, bool mayBeEmpty,
                                       bool& empty)
{
    std::size_t got = 0;
    while (got < size)
    {
        const ssize_t n = ::recv(socketDescriptor.load(), buffer + got, size - got, MSG_DONTWAIT);
        if (n > 0)
        {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || !wouldBlock())
        {
            closeSocket();
            return IPCErrorCode(IPCErrorCode::ConnectionError);
        }
        // Nothing waiting is acceptable only before the first byte; once part of the length is
        // read, the rest has to follow.
        if (got == 0 && mayBeEmpty)
        {
            empty = true;
            return IPCErrorCode(IPCErrorCode::NoError);
        }
        if (timedOut(started))
        {
            closeSocket();
            return IPCErrorCode(IPCErrorCode::Timeout);
        }
        if (stopping)
        {
            closeSocket();
            return IPCErrorCode(IPCErrorCode::ConnectionError);
        }
        waitReadable(readinessRoundMs);
    }
    return IPCErrorCode(IPCErrorCode::NoError);
}

SocketClient::Frame SocketClient::receiveFrame()
{
    Frame frame;
    const Clock::time_point started = Clock::now();
    char lengthBytes[sizeof(std::int32_t)];
    bool empty = false;
    frame.code = readExactly(lengthBytes, sizeof lengthBytes, started, true, empty);
    if (frame.code || empty)
        return frame;
    frame.present = true;
    std::int32_t length = 0;
    std::memcpy(&length, lengthBytes, sizeof length);
    if (length < 0)
    {
        // No way to find the next frame in the stream any more.
        closeSocket();
        frame.code = IPCErrorCode(IPCErrorCode::BadMessage);
        return frame;
    }

    std::string body;
    char piece[bodyPieceBytes];
    // A length of 2500 is read as 1024, 1024 and 452 bytes, so the body grows with what arrives,
    // not with what the prefix announces.
    for (std::size_t left = static_cast<std::size_t>(length); left > 0;)
    {
        const std::size_t size = std::min(left, bodyPieceBytes);
        frame.code = readExactly(piece, size, started, false, empty);
        if (frame.code)
            return frame;
        body.append(piece, size);
        left -= size;
    }
    // The frame has been consumed in full, so the stream is still aligned and the socket stays
    // open.
    if (!parseBody(body, frame.notification, frame.payload))
    {
        frame.code = IPCErrorCode(IPCErrorCode::BadMessage);
        frame.payload.clear();
    }
    return frame;
}

void SocketClient::serveOutbox()
{
    if (!sendPending.exchange(false))
        return;
    // Moved out before it is fulfilled: as soon as the result is set, the caller may queue another
    // message and replace `outboxPromise`.
    std::promise<IPCErrorCode> promise = std::move(outboxPromise);
    IPCErrorCode code = sendFrame();
    if (!expectsReply)
    {
        promise.set_value(code);
        return;
    }
    replyText.clear();
    const Clock::time_point sent = Clock::now();
    while (!code)
    {
        Frame frame = receiveFrame();
        if (frame.code)
        {
            code = frame.code;
            break;
        }
        if (frame.present)
        {
            if (!frame.notification)
            {
                replyText = std::move(frame.payload);
                break;
            }
            // Notifications may arrive ahead of the reply; they are delivered and the wait goes
            // on.
            if (onMessage)
                onMessage(frame.payload);
            continue;
        }
        // `code` is still NoError here, so receiveReply reports success with an empty text.
        if (timedOut(sent) || stopping)
            break; // no reply in time: the request completes without one
        int wait = readinessRoundMs;
        if (timeoutMs != 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                sent + std::chrono::milliseconds(timeoutMs) - Clock::now());
            // With a 120 ms timeout and 100 ms gone, the wait is about 20 ms instead of 50. A
            // remainder under 1 ms truncates to 0 and is raised to 1 to avoid spinning.
            wait = static_cast<int>(std::clamp<long long>(left.count(), 1, readinessRoundMs));
        }
        waitReadable(wait);
    }
    promise.set_value(code);
}

// Nothing can be sent without a socket: a queued message fails at once instead of waiting. The socket is
// looked at again under the connection lock, since a connect may have finished, and its message been
// queued, after the reader last saw no socket; that message is served on the next round.
void SocketClient::failSendWithoutSocket()
{
    if (closing || !sendPending)
        return;
    std::lock_guard<std::mutex> connection(connectionMutex);
    // The exchange stands last so that the flag is cleared only when the message is really going
    // to be failed here.
    if (socketDescriptor.load() >= 0 || closing || !sendPending.exchange(false))
        return;
    std::promise<IPCErrorCode> promise = std::move(outboxPromise);
    promise.set_value(IPCErrorCode(IPCErrorCode::ConnectionError));
}

void SocketClient::readerLoop()
{
    Platform::PlatformService<Platform::ThreadService>::get().setCurrentThreadName("SocketClient");
    while (!stopping)
    {
        if (closing || socketDescriptor.load() < 0)
        {
            failSendWithoutSocket();
            std::this_thread::sleep_for(std::chrono::milliseconds(idleSleepMs));
            continue;
        }

        std::unique_lock<std::mutex> connection(connectionMutex);
        // The socket may have been closed between the check above and getting the lock.
        if (socketDescriptor.load() < 0)
            continue;
        serveOutbox();
        while (socketDescriptor.load() >= 0)
        {
            Frame frame = receiveFrame();
            if (frame.code || !frame.present)
                break;
            // A "message" frame that arrives while no request is waiting is dropped.
            if (frame.notification && onMessage)
                onMessage(frame.payload);
        }
        // Released before the poll so that connect and reconnect can proceed while the reader is
        // idle.
        connection.unlock();
        if (sendPending)
            continue;

        // Held during the poll so that another thread cannot close the descriptor while it is
        // being watched; closeSocket ends the poll through the wake pipe.
        std::lock_guard<std::mutex> closeLock(closeMutex);
        pollfd waits[2] = {{socketDescriptor.load(), POLLIN, 0}, {wakeRead, POLLIN, 0}};
        ::poll(waits, 2, readinessRoundMs);
        char drain[64];
        // Emptied so that old bytes do not end later polls. No wake-up is lost, since the flags
        // are raised before the byte is written and are checked again next round.
        while (wakeRead >= 0 && ::read(wakeRead, drain, sizeof drain) > 0)
        {
        }
    }
    // A message queued too late to be served still gets a result, or its caller and the destructor
    // would wait forever.
    if (sendPending.exchange(false))
    {
        std::promise<IPCErrorCode> promise = std::move(outboxPromise);
        promise.set_value(IPCErrorCode(IPCErrorCode::Busy));
    }
}

} // namespace Corvane::IPC
