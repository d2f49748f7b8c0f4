#pragma once

#include "ipc/IMessageClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Corvane::IPC {

enum class TransportKind : std::int32_t
{
    Xpc = 0,
    Socket = 1
};

// The client callers use: owns one transport, chosen at construction, and forwards every call to it.
class IPCClient : public IMessageClient
{
public:
    // Throws std::invalid_argument for a transport kind other than Xpc and Socket. `privileged` applies to
    // the XPC transport only.
    IPCClient(const std::string& name, const std::string& server, TransportKind kind,
              std::function<void(const std::string&)> onMessage, std::uint32_t timeoutMs, bool privileged,
              bool connectNow);
    ~IPCClient() override;

    // Renames the sender of the transport's messages as well.
    void setName(const std::string& newName) override;

    // With connectFirst, connect first and give up on its error; the transport is then called with
    // connectFirst false.
    IPCErrorCode send(const std::string& message, bool connectFirst) override;
    IPCErrorCode request(const std::string& message, bool connectFirst) override;
    IPCErrorCode receiveReply(std::string& reply) override;
    ConnectResult connect() override;
    IPCErrorCode reconnect() override;

    IMessageClient& transport() { return *inner; }

private:
    std::unique_ptr<IMessageClient> inner;
};

} // namespace Corvane::IPC
