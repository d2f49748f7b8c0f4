#pragma once

#include "ipc/IMessageClient.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace Corvane::IPC {

// Messages to the service listening at the local socket "/tmp/Corvane." + server. A frame is a 32-bit
// length in host byte order followed by that many bytes of text:
//   "source:" name LF, "reply:" ("1" | "0") LF, ("message:" | "notif:") payload
// A reader thread owns the socket's traffic: it sends the one message of the outbox, waits for a
// request's reply and passes the service's notifications to `onMessage` (on the reader thread; the
// callback must not call back into this client).
class SocketClient : public IMessageClient
{
public:
    SocketClient(const std::string& name, const std::string& server, std::function<void(const std::string&)> onMessage,
                 std::uint32_t timeoutMs, bool connectNow);
    ~SocketClient() override;

    IPCErrorCode send(const std::string& message, bool connectFirst) override;
    IPCErrorCode request(const std::string& message, bool connectFirst) override;
    IPCErrorCode receiveReply(std::string& reply) override;
    ConnectResult connect() override;
    IPCErrorCode reconnect() override;

    // The socket path for a server name: the prefix and the name, cut to the 103 bytes a socket address
    // can hold.
    static std::string socketPathFor(const std::string& server);

    bool isOpen() const { return socketDescriptor.load() >= 0; }

private:
    struct Frame
    {
        IPCErrorCode code;
        bool present = false; // false: nothing was waiting to be read
        bool notification = false;
        std::string payload;
    };

    using Clock = std::chrono::steady_clock;

    IPCErrorCode readyToSend(bool connectFirst);
    IPCErrorCode reconnectLocked();
    void closeSocket();
    void wake();
    void putInOutbox(const std::string& message, bool reply);
    IPCErrorCode sendFrame();
    Frame receiveFrame();
    IPCErrorCode readExactly(char* buffer, std::size_t size, Clock::time_point started, bool mayBeEmpty, bool& empty);
    bool waitReadable(int milliseconds);
    bool timedOut(Clock::time_point started) const;
    void readerLoop();
    void failSendWithoutSocket();
    void serveOutbox();

    std::atomic<int> socketDescriptor{-1};
    int wakeRead = -1;
    int wakeWrite = -1;
    std::uint32_t timeoutMs;
    std::function<void(const std::string&)> onMessage;

    // The one-slot outbox, handed to the reader thread through `sendPending`.
    std::string outName;
    std::string outMessage;
    bool expectsReply = false;
    std::atomic<bool> sendPending{false};
    std::string replyText;
    std::atomic<bool> stopping{false};
    std::promise<IPCErrorCode> outboxPromise;
    std::future<IPCErrorCode> pendingFuture;

    std::thread reader;
    std::mutex connectionMutex;
    std::mutex closeMutex;
    std::atomic<bool> closing{false};
};

} // namespace Corvane::IPC
