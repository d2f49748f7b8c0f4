/*
 * Carries dictionaries between a client and a named service over a local socket, with one worker
 * thread for each connection. Callers' threads only change state or queue messages under the
 * mutex; the worker connects, writes frames, reads the answers and calls the handlers. A request's
 * reply handler moves from the queue to the waiting map once its frame is written, and leaves it
 * when a reply with the same id arrives or the connection fails. Nothing is sent before resume.
 * cancel ends the worker's loop, which then reports ConnectionInvalid to what is outstanding.
 */
#include "platform/XpcService.h"
#include "platform/linux/LocalXpcFrame.h"
#include "platform/linux/LocalXpcListener.h"
#include "platform/linux/PeerCredentials.h"
#include "platform/TrustedFolder.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace Corvane::Platform {
namespace {

// A connection of the stand-in message service: a local stream socket to the service's listener, opened
// on the first message after `resume` (as the system connects lazily) and again after the service went
// away. A worker thread plays the connection's queue: it writes the queued messages, reads replies and
// messages from the service and runs the handlers.
class LocalXpcConnection final : public XpcConnection
{
public:
    LocalXpcConnection(std::string path, bool privilegedPeer)
        : socketPath(std::move(path)), privileged(privilegedPeer), wakeDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        // Started in the constructor body, when every field the worker uses has been initialized.
        worker = std::thread([this] { run(); });
    }

    // Sets silent before cancelling, so the worker's closing ConnectionInvalid reports reach no
    // handler. A handler that is already running finishes before join returns. Handlers run on the
    // worker, so the connection must be released from another thread: the worker cannot join
    // itself.
    ~LocalXpcConnection() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            silent = true; // the owner is going away: no handler may run any more
        }
        cancel();
        worker.join();
        if (wakeDescriptor >= 0)
            ::close(wakeDescriptor);
    }

    void setEventHandler(Handler handler) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        eventHandler = std::move(handler);
    }

    void resume() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        resumed = true;
        wake();
    }

    void cancel() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled)
            return;
        cancelled = true;
        // Only shut down here, not closed: the worker may be polling or sending on this
        // descriptor, and a closed number could be reused by another open. The shutdown ends those
        // calls, and the worker closes the descriptor itself.
        if (socketDescriptor >= 0)
            ::shutdown(socketDescriptor, SHUT_RDWR);
        wake();
    }

    void send(const XpcDictionary& message) override { enqueue(message, nullptr); }

    void sendWithReply(const XpcDictionary& message, Handler replyHandler) override
    {
        enqueue(message, std::move(replyHandler));
    }

private:
    struct Outgoing
    {
        XpcDictionary message;
        Handler reply;
    };

    void enqueue(const XpcDictionary& message, Handler reply)
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(Outgoing{message, std::move(reply)});
        wake();
    }

    // Caller holds `mutex`.
    void wake()
    {
        // An eventfd adds up what is written to it, so several wakes may be seen as one. The
        // worker therefore looks at the whole shared state after waking instead of counting wakes.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeDescriptor, &one, sizeof one);
    }

    void drainWake()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wakeDescriptor, &count, sizeof count);
    }

    bool isCancelled()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }

    // The mutex is released before the handler runs, because handlers may call send or cancel,
    // which lock it again. An empty handler is skipped, which is how plain messages without a
    // reply handler pass through the error paths.
    void deliver(const Handler& handler, const XpcEvent& event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (silent)
                return;
        }
        if (handler)
            handler(event);
    }

    void deliverEvent(const XpcEvent& event)
    {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Copied under the lock, so setEventHandler can replace the handler while the old one
            // is still running.
            handler = eventHandler;
        }
        deliver(handler, event);
    }

    static XpcEvent error(XpcEventType type)
    {
        XpcEvent event;
        event.type = type;
        return event;
    }

    // Empties the map before calling anyone, so each waiting request is ended once.
    void failWaiting(XpcEventType type)
    {
        auto replies = std::move(waiting);
        waiting.clear();
        for (auto& entry : replies)
            deliver(entry.second, error(type));
    }

    // Connects to the service; for a privileged connection only to a listener run by the system
    // administrator (or, on this machine, by our own user).
    bool openSocket()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs room for its terminating zero, so a path exactly as long as sun_path is
        // already refused.
        if (socketPath.size() >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        // For a privileged connection, a service folder that someone else may have placed or changed is not
        // used at all.
        const std::size_t slash = socketPath.rfind('/');
        std::string refused;
        if (privileged && slash != std::string::npos && slash > 0)
        {
            const UniqueDescriptor folder(
                ::open(socketPath.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder || !isTrustedFolder(folder.get(), socketPath.substr(0, slash), refused))
                return false;
        }
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return false;
        int result;
        do
            result = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        while (result != 0 && errno == EINTR);
        bool trusted = result == 0;
        if (trusted && privileged)
        {
            // The path does not tell who is listening, so the user behind the connected socket is
            // checked as well, before any message is written.
            const std::optional<PeerCredentials> peer = PeerCredentials::of(descriptor);
            trusted = peer && peer->isRootOrSameUser();
        }
        // Switched to non-blocking only now, so that connect itself could wait. Later sends and
        // receives must not block, or the worker would miss its wake descriptor.
        if (!trusted || ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK) != 0)
        {
            ::close(descriptor);
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // cancel may have come while connecting, when there was no descriptor for it to shut down.
        // Checking the flag and publishing the descriptor under one lock leaves no gap between the
        // two.
        if (cancelled)
        {
            ::close(descriptor);
            return false;
        }
        socketDescriptor = descriptor;
        return true;
    }

    void closeSocket()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (socketDescriptor >= 0)
            ::close(socketDescriptor);
        socketDescriptor = -1;
        // Half a frame from the old connection must not be joined to the first bytes of the next
        // one.
        inbound.clear();
    }

    // The service went away: outstanding replies and the event handler learn it; the next message
    // connects again.
    void lose()
    {
        closeSocket();
        if (isCancelled())
            return; // the socket was shut down by cancel: the run loop reports ConnectionInvalid
        // The event handler hears of the interruption before the reply handlers do. Requests in
        // the waiting map are not sent again; repeating them is up to their senders.
        deliverEvent(error(XpcEventType::ConnectionInterrupted));
        failWaiting(XpcEventType::ConnectionInterrupted);
    }

    // Returns true only when all bytes were handed to the socket. send may take just a part, so
    // done marks where the next attempt starts.
    bool writeWhole(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size())
        {
            const ssize_t n = ::send(socketDescriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0)
            {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
            // The socket's buffer is full. Waiting on the wake descriptor too lets cancel end the
            // wait; a wake for a newly queued message only causes another attempt.
            pollfd waits[2] = {{socketDescriptor, POLLOUT, 0}, {wakeDescriptor, POLLIN, 0}};
            ::poll(waits, 2, -1);
            if ((waits[1].revents & POLLIN) != 0)
                drainWake();
            if (isCancelled())
                return false;
        }
        return true;
    }

    // Sends one queued item, or ends it with an error. Its reply handler enters the waiting map
    // only after the whole frame is written, so the failure paths here must deliver to item.reply
    // themselves; failWaiting would not find it.
    void transmit(Outgoing& item)
    {
        if (invalid)
            return deliver(item.reply, error(XpcEventType::ConnectionInvalid));
        // There is no descriptor before the first message and after lose, so this is also where a
        // reconnect happens. If that fails, invalid stays set and later items end at once without
        // another attempt.
        if (socketDescriptor < 0 && !openSocket())
        {
            // The service is not there (or not trusted): the connection is dead for good.
            invalid = true;
            deliverEvent(error(XpcEventType::ConnectionInvalid));
            failWaiting(XpcEventType::ConnectionInvalid);
            return deliver(item.reply, error(XpcEventType::ConnectionInvalid));
        }
        LocalXpcFrame frame;
        frame.kind = item.reply ? LocalXpcFrame::Kind::Request : LocalXpcFrame::Kind::Message;
        // Plain messages carry id 0, and requests count up from 1. The count goes on across
        // reconnects, so an id is not given to a second request.
        frame.id = item.reply ? nextId++ : 0;
        frame.body = std::move(item.message);
        if (!writeWhole(frame.encode()))
        {
            if (isCancelled())
                return deliver(item.reply, error(XpcEventType::ConnectionInvalid));
            lose();
            return deliver(item.reply, error(XpcEventType::ConnectionInterrupted));
        }
        if (item.reply)
            waiting.emplace(frame.id, std::move(item.reply));
    }

    void receive()
    {
        char chunk[65536];
        const ssize_t n = ::recv(socketDescriptor, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        // Zero means the service closed its end, and a negative value here is a real socket error.
        // Both count as losing the service.
        if (n <= 0)
            return lose();
        inbound.append(chunk, static_cast<std::size_t>(n));
        LocalXpcFrame frame;
        LocalXpcFrame::Parse parse;
        // One read may hold several frames or only part of one. Whole frames are handled in order,
        // and an incomplete rest stays in inbound for the next read.
        while ((parse = LocalXpcFrame::take(inbound, frame)) == LocalXpcFrame::Parse::Complete)
        {
            XpcEvent event;
            event.dictionary = std::move(frame.body);
            if (frame.kind == LocalXpcFrame::Kind::Message)
                deliverEvent(event);
            else if (frame.kind == LocalXpcFrame::Kind::Reply)
            {
                auto it = waiting.find(frame.id);
                // A reply that no request is waiting for is dropped.
                if (it == waiting.end())
                    continue;
                Handler reply = std::move(it->second);
                waiting.erase(it);
                deliver(reply, event);
            }
        }
        if (parse == LocalXpcFrame::Parse::Malformed)
            lose();
    }

    void run()
    {
        for (;;)
        {
            std::deque<Outgoing> batch;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (cancelled)
                    break;
                // Before resume the messages stay queued. Taking the whole queue at once keeps
                // their order and lets the worker send without holding the mutex.
                if (resumed)
                    batch.swap(queue);
            }
            for (auto& item : batch)
                transmit(item);

            bool moreWork;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // writeWhole may have drained the wake that announced new work, so the state is
                // checked again before sleeping. With work left, poll gets a timeout of 0 and only
                // looks at the descriptors.
                moreWork = cancelled || (resumed && !queue.empty());
            }
            pollfd waits[2] = {{wakeDescriptor, POLLIN, 0}, {socketDescriptor, POLLIN, 0}};
            const int count = socketDescriptor >= 0 ? 2 : 1;
            if (::poll(waits, static_cast<nfds_t>(count), moreWork ? 0 : -1) < 0)
                continue;
            if ((waits[0].revents & POLLIN) != 0)
                drainWake();
            // Any event counts, not only POLLIN: on a hang-up or an error, recv reports the reason
            // and receive handles the loss.
            if (count == 2 && waits[1].revents != 0)
                receive();
        }
        // Cancelled: everything still outstanding ends with ConnectionInvalid, and the event handler hears
        // it once.
        closeSocket();
        // These were never sent: the loop leaves on cancel before taking the queue.
        std::deque<Outgoing> rest;
        {
            std::lock_guard<std::mutex> lock(mutex);
            rest.swap(queue);
        }
        deliverEvent(error(XpcEventType::ConnectionInvalid));
        failWaiting(XpcEventType::ConnectionInvalid);
        for (auto& item : rest)
            deliver(item.reply, error(XpcEventType::ConnectionInvalid));
    }

    const std::string socketPath;
    const bool privileged;
    const int wakeDescriptor;

    // Guards the fields from here to socketDescriptor. The worker may read socketDescriptor
    // without it, since no other thread writes that field.
    std::mutex mutex;
    Handler eventHandler;
    std::deque<Outgoing> queue;
    bool resumed = false;
    bool cancelled = false;
    bool silent = false;
    int socketDescriptor = -1; // written by the worker under `mutex`

    // Worker thread only.
    bool invalid = false;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Handler> waiting;
    std::string inbound;
    std::thread worker;
};

class LocalXpcService final : public XpcService
{
public:
    // Takes the path from the listener's own function, so both ends agree on it. No socket is
    // opened here, so a missing service shows only with the first message.
    std::unique_ptr<XpcConnection> createMachServiceConnection(const std::string& serviceName, bool privileged) override
    {
        return std::make_unique<LocalXpcConnection>(LocalXpcListener::socketPathFor(serviceName), privileged);
    }
};

} // namespace

std::unique_ptr<XpcService> XpcService::createDefault() { return std::make_unique<LocalXpcService>(); }

} // namespace Corvane::Platform
