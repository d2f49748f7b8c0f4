#pragma once

#include "ipc/IMessageClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace Corvane::Platform {
class XpcConnection;
struct XpcEvent;
} // namespace Corvane::Platform

namespace Corvane::IPC {

// Messages to the Mach service "com.Corvane." + server over the system's message service. Every message
// is a dictionary with "source" (this client's name) and "message" (the bytes). The connection is made
// lazily by the system: failures arrive later, as events and as error replies.
class XPCClient : public IMessageClient
{
public:
    XPCClient(const std::string& name, const std::string& server, std::function<void(const std::string&)> onMessage,
              std::uint32_t timeoutMs, bool privileged, bool connectNow);
    ~XPCClient() override;

    IPCErrorCode send(const std::string& message, bool connectFirst) override;
    IPCErrorCode request(const std::string& message, bool connectFirst) override;
    IPCErrorCode receiveReply(std::string& reply) override;
    ConnectResult connect() override;
    IPCErrorCode reconnect() override;

    bool isConnected() const { return connected.load(); }

private:
    IPCErrorCode readyToSend(bool connectFirst);
    void disconnect();
    void handleEvent(const Platform::XpcEvent& event);

    std::unique_ptr<Platform::XpcConnection> connection;
    std::atomic<bool> connected{false};
    std::future<IPCErrorCode> pendingReply;
    std::shared_ptr<std::promise<IPCErrorCode>> replyPromise;
    std::string replyText;
    std::uint32_t timeoutMs;
    bool privileged;
    std::function<void(const std::string&)> onMessage;
};

} // namespace Corvane::IPC
