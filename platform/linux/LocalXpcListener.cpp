/*
 * Offers a named service on a local socket and passes each client's messages to one handler. start
 * binds the socket and launches the accept thread, which checks who is connecting and gives each
 * accepted client a thread of its own. That thread cuts the stream into frames, calls the handler
 * and writes back the reply to a request. broadcast writes to all open clients from the caller's
 * thread, so a mutex for each connection keeps frames whole. stop ends the accept thread first,
 * then the client threads, and only then closes the descriptors.
 */
#include "platform/linux/LocalXpcListener.h"

#include "platform/linux/LocalXpcFrame.h"
#include "platform/linux/RuntimeSetting.h"
#include "platform/TrustedFolder.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef UPDATER_XPC_SERVICE_DIR
#define UPDATER_XPC_SERVICE_DIR "/tmp/Corvane.services"
#endif

namespace Corvane::Platform {
namespace {

// The socket is blocking, so this waits while the client's buffer is full. MSG_NOSIGNAL turns a
// vanished client into an error return instead of a SIGPIPE that would end the process.
bool writeWhole(int descriptor, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = ::send(descriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads errno at the time of the call, so it has to come before clean-up calls that may change it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

} // namespace

LocalXpcListener::LocalXpcListener(std::string name, Handler messageHandler)
    : serviceName(std::move(name)),
      socketPath(socketPathFor(serviceName)),
      handler(std::move(messageHandler)),
      peerFilter([](const PeerCredentials& peer) { return peer.isRootOrSameUser(); })
{
    // Idle time counts from construction, even if no client ever comes.
    touch();
}

LocalXpcListener::~LocalXpcListener() { stop(); }

// Used by clients as well, so both ends reach the same path: folder "/run/x//" and name "svc" give
// "/run/x/svc".
std::string LocalXpcListener::socketPathFor(const std::string& name)
{
    std::string folder = runtimeSetting("XPC_SERVICE_DIR", UPDATER_XPC_SERVICE_DIR);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + name;
}

// The accept thread reads the filter without a lock, so it has to be set before start.
void LocalXpcListener::setPeerFilter(std::function<bool(const PeerCredentials&)> filter)
{
    peerFilter = std::move(filter);
}

bool LocalXpcListener::start(std::string& error)
{
    const std::size_t slash = socketPath.rfind('/');
    // The service folder lies in a shared temporary folder: used only when nobody else can have placed or
    // changed it.
    std::string folderError;
    if (slash != std::string::npos && slash > 0 && !openTrustedFolder(socketPath.substr(0, slash), 0755, folderError))
    {
        error = "refused the service folder: " + folderError;
        return false;
    }
    // Bound under a private name first, then renamed over the service's name, so that a client never sees
    // a half-made socket and a newer listener takes the name over from an older one.
    const std::string fresh = socketPath + "." + std::to_string(::getpid()) + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The temporary name is the longer one: process 4242 adds the 9 characters ".4242.new". If it
    // fits, the final name fits too.
    if (fresh.size() >= sizeof address.sun_path)
    {
        error = "service socket path too long: " + socketPath;
        return false;
    }
    std::memcpy(address.sun_path, fresh.c_str(), fresh.size() + 1);

    listenDescriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wakeDescriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (listenDescriptor < 0 || wakeDescriptor < 0)
    {
        error = systemError("cannot create the service socket");
        stop();
        return false;
    }
    ::unlink(fresh.c_str());
    // Made under a umask rather than changed by its path afterwards: anyone may connect (mode 0666), the peer
    // check decides who is served.
    const mode_t previousMask = ::umask(0111);
    // A new socket file gets mode 0777 less the umask, and 0777 without 0111 is 0666. The umask
    // belongs to the whole process, so the changed value covers only this call.
    const int bound = ::bind(listenDescriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previousMask);
    struct stat info{};
    // The inode is read while the socket still has its private name; after the rename another
    // listener could already have replaced it.
    if (bound != 0 || ::listen(listenDescriptor, 16) != 0
        || ::stat(fresh.c_str(), &info) != 0 || ::rename(fresh.c_str(), socketPath.c_str()) != 0)
    {
        error = systemError("cannot listen at " + socketPath);
        ::unlink(fresh.c_str());
        stop();
        return false;
    }
    // A rename keeps the inode, so stop can use it to recognise this listener's own socket. Until
    // this line it is 0, and a failed start leaves a socket already at the service's name alone.
    socketInode = static_cast<unsigned long long>(info.st_ino);
    // An earlier stop leaves the flag set, so it is cleared before the thread whose loop tests it
    // begins.
    stopping = false;
    acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

// Also cleans up after a failed start, so each step copes with parts that were never made. It
// joins the client threads and therefore must not be called from the message handler.
void LocalXpcListener::stop()
{
    stopping = true;
    if (wakeDescriptor >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeDescriptor, &one, sizeof one);
    }
    // Once the accept thread has ended, no connection is added or reaped any more.
    if (acceptThread.joinable())
        acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // The client threads block in recv; the shutdown makes it return so that they can be
        // joined.
        for (auto& connection : connections)
            ::shutdown(connection->descriptor, SHUT_RDWR);
    }
    // Joined without connectionsMutex, because a handler that is still running may call broadcast,
    // which needs it.
    for (auto& connection : connections)
    {
        if (connection->thread.joinable())
            connection->thread.join();
        ::close(connection->descriptor);
    }
    connections.clear();
    if (listenDescriptor >= 0)
    {
        struct stat info{};
        // A newer listener may have taken over the name, and its socket must stay. The file is
        // removed only if it still has the inode noted by start.
        if (socketInode != 0 && ::stat(socketPath.c_str(), &info) == 0
            && static_cast<unsigned long long>(info.st_ino) == socketInode)
            ::unlink(socketPath.c_str());
        ::close(listenDescriptor);
        listenDescriptor = -1;
    }
    if (wakeDescriptor >= 0)
    {
        ::close(wakeDescriptor);
        wakeDescriptor = -1;
    }
    socketInode = 0;
}

void LocalXpcListener::broadcast(const XpcDictionary& message)
{
    LocalXpcFrame frame;
    frame.body = message;
    const std::string bytes = frame.encode();
    // Held for the whole round, so the accept thread cannot reap a connection and close its
    // descriptor during the write.
    std::lock_guard<std::mutex> lock(connectionsMutex);
    for (auto& connection : connections)
    {
        if (connection->finished)
            continue;
        // Keeps this frame from mixing with a reply that the client's own thread is writing. A
        // failed write is not reported to the caller.
        std::lock_guard<std::mutex> writeLock(connection->writeMutex);
        writeWhole(connection->descriptor, bytes);
    }
}

std::chrono::steady_clock::time_point LocalXpcListener::lastActivity() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastActivityTicks.load()));
}

void LocalXpcListener::touch() { lastActivityTicks = std::chrono::steady_clock::now().time_since_epoch().count(); }

// Joining under the lock is brief here: finished is the last thing serve sets, so the thread has
// no handler left to run.
void LocalXpcListener::reapFinished()
{
    std::lock_guard<std::mutex> lock(connectionsMutex);
    for (auto it = connections.begin(); it != connections.end();)
    {
        if ((*it)->finished)
        {
            (*it)->thread.join();
            ::close((*it)->descriptor);
            it = connections.erase(it);
        }
        else
            ++it;
    }
}

void LocalXpcListener::acceptLoop()
{
    while (!stopping)
    {
        pollfd waits[2] = {{listenDescriptor, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        // The timeout of one second lets finished connections be reaped even when no new client
        // comes. The wake descriptor is not drained, because stop sets the flag before writing to
        // it and the loop then ends.
        if (::poll(waits, 2, 1000) < 0 && errno != EINTR)
            break;
        reapFinished();
        if (stopping || (waits[0].revents & POLLIN) == 0)
            continue;
        const int descriptor = ::accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0)
            continue;
        const std::optional<PeerCredentials> peer = PeerCredentials::of(descriptor);
        // Decided before a single byte is read; a refused client is only counted and disconnected.
        if (!peer || !peerFilter(*peer))
        {
            ++refused;
            ::close(descriptor);
            continue;
        }
        touch();
        auto connection = std::make_unique<Connection>();
        connection->descriptor = descriptor;
        connection->peer = *peer;
        // Only the pointer moves into the list. The object stays where it is, so the reference
        // remains valid for the new thread until the connection is removed.
        Connection& served = *connection;
        std::lock_guard<std::mutex> lock(connectionsMutex);
        connections.push_back(std::move(connection));
        served.thread = std::thread([this, &served] { serve(served); });
    }
}

// Runs on the client's own thread and handles its frames one after another. Different clients are
// served at the same time, so the handler must cope with parallel calls.
void LocalXpcListener::serve(Connection& connection)
{
    std::string inbound;
    char chunk[65536];
    bool open = true;
    while (open && !stopping)
    {
        const ssize_t n = ::recv(connection.descriptor, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        inbound.append(chunk, static_cast<std::size_t>(n));
        LocalXpcFrame frame;
        LocalXpcFrame::Parse parse = LocalXpcFrame::Parse::Incomplete;
        while (open && (parse = LocalXpcFrame::take(inbound, frame)) == LocalXpcFrame::Parse::Complete)
        {
            if (frame.kind == LocalXpcFrame::Kind::Reply)
                continue; // this side never asks the client anything
            ++running;
            // Touched before and after the handler, so the idle time after a long call counts from
            // its end.
            touch();
            std::optional<XpcDictionary> reply = handler(frame.body, connection.peer);
            touch();
            --running;
            // A plain message gets no answer even if the handler returns one, and a request gets
            // none if the handler returns nothing. The answer repeats the request's id, by which
            // the client finds the waiting handler.
            if (frame.kind == LocalXpcFrame::Kind::Request && reply)
            {
                LocalXpcFrame answer;
                answer.kind = LocalXpcFrame::Kind::Reply;
                answer.id = frame.id;
                answer.body = std::move(*reply);
                std::lock_guard<std::mutex> writeLock(connection.writeMutex);
                open = writeWhole(connection.descriptor, answer.encode());
            }
        }
        // Without a valid frame there is no telling where the next one starts, so the connection
        // ends.
        if (parse == LocalXpcFrame::Parse::Malformed)
            open = false;
    }
    ::shutdown(connection.descriptor, SHUT_RDWR);
    // Set last, and the descriptor is left open: reapFinished or stop closes it after joining this
    // thread.
    connection.finished = true;
}

} // namespace Corvane::Platform
