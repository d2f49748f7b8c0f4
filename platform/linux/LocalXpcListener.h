#pragma once

#include "platform/XpcService.h"
#include "platform/linux/PeerCredentials.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Corvane::Platform {

// The service side of this machine's stand-in for the system message service: a local stream socket,
// named after the service, in the folder of the setting XPC_SERVICE_DIR. Used by the stand-in helper
// tools (and by tests that play a service). Each connection is served on its own thread; messages of one
// connection are handled in order.
class LocalXpcListener
{
public:
    // Answers one message. For a message that expects a reply, a returned dictionary is sent back as the
    // reply; an empty result sends nothing.
    using Handler = std::function<std::optional<XpcDictionary>(const XpcDictionary& message, const PeerCredentials& peer)>;

    LocalXpcListener(std::string serviceName, Handler handler);
    ~LocalXpcListener();
    LocalXpcListener(const LocalXpcListener&) = delete;
    LocalXpcListener& operator=(const LocalXpcListener&) = delete;

    // Where the service named `serviceName` listens on this machine.
    static std::string socketPathFor(const std::string& serviceName);

    // Creates the socket (taking the name over from any earlier listener of the same service) and starts
    // accepting. False, with a reason in `error`, when the socket cannot be created.
    bool start(std::string& error);

    // Closes the socket and every connection and waits for their threads. The socket's name is removed
    // when it still belongs to this listener.
    void stop();

    // Only peers accepted by this test are served; others are disconnected before anything is read.
    // The default accepts the system administrator and this process's own user.
    void setPeerFilter(std::function<bool(const PeerCredentials&)> filter);

    // Sends a message that expects no reply to every connected client.
    void broadcast(const XpcDictionary& message);

    const std::string& path() const { return socketPath; }
    std::size_t refusedPeers() const { return refused.load(); }
    std::size_t handlersRunning() const { return running.load(); }
    std::chrono::steady_clock::time_point lastActivity() const;

private:
    struct Connection
    {
        int descriptor = -1;
        PeerCredentials peer;
        std::mutex writeMutex;
        std::atomic<bool> finished{false};
        std::thread thread;
    };

    void acceptLoop();
    void serve(Connection& connection);
    void touch();
    void reapFinished();

    std::string serviceName;
    std::string socketPath;
    Handler handler;
    std::function<bool(const PeerCredentials&)> peerFilter;
    int listenDescriptor = -1;
    int wakeDescriptor = -1;
    unsigned long long socketInode = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> refused{0};
    std::atomic<std::size_t> running{0};
    std::atomic<std::chrono::steady_clock::rep> lastActivityTicks{0};
    std::thread acceptThread;
    std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;
};

} // namespace Corvane::Platform
