/*
 * Builds one of two transports and passes messaging calls on to it. Connecting ahead of a send or
 * request is a separate step here: its error ends the call before the transport sees the message.
 * The name is kept twice, here and in the transport.
 */
#include "ipc/IPCClient.h"

#include "ipc/SocketClient.h"
#include "ipc/XPCClient.h"

#include <stdexcept>

namespace Corvane::IPC {

IPCClient::IPCClient(const std::string& clientName, const std::string& serverName, TransportKind kind,
                     std::function<void(const std::string&)> onMessage, std::uint32_t timeoutMs, bool privileged,
                     bool connectNow)
    : IMessageClient(clientName, serverName)
{
    switch (kind)
    {
    case TransportKind::Xpc:
        inner = std::make_unique<XPCClient>(clientName, serverName, std::move(onMessage), timeoutMs, privileged,
                                            connectNow);
        break;
    case TransportKind::Socket:
        inner = std::make_unique<SocketClient>(clientName, serverName, std::move(onMessage), timeoutMs, connectNow);
        break;
    default:
        throw std::invalid_argument("unknown message transport " + std::to_string(static_cast<int>(kind)));
    }
    // The transport already tried to connect in its own constructor, so this does nothing unless
    // that attempt failed or the connection has gone since. The result is dropped: construction
    // succeeds even without a connection.
    if (connectNow)
        connect();
}

IPCClient::~IPCClient() = default;

IPCErrorCode IPCClient::send(const std::string& message, bool connectFirst)
{
    if (const IPCErrorCode error = connectFirst ? connect().error : IPCErrorCode())
        return error;
    return inner->send(message, false);
}

IPCErrorCode IPCClient::request(const std::string& message, bool connectFirst)
{
    if (const IPCErrorCode error = connectFirst ? connect().error : IPCErrorCode())
        return error;
    return inner->request(message, false);
}

void IPCClient::setName(const std::string& newName)
{
    // The transport stamps messages with its own copy of the name, so both copies must change.
    IMessageClient::setName(newName);
    inner->setName(newName);
}

IPCErrorCode IPCClient::receiveReply(std::string& reply) { return inner->receiveReply(reply); }

ConnectResult IPCClient::connect() { return inner->connect(); }

IPCErrorCode IPCClient::reconnect() { return inner->reconnect(); }

} // namespace Corvane::IPC
