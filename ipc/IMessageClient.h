#pragma once

#include "ipc/IPCErrorCode.h"

#include <string>
#include <utility>

namespace Corvane::IPC {

// Outcome of IMessageClient::connect.
struct ConnectResult
{
    IPCErrorCode error;
    bool newlyConnected = false; // false when the connection was already up and nothing was done
};

// A client that exchanges short byte-string messages with one named service process.
class IMessageClient
{
public:
    IMessageClient(std::string clientName, std::string serverName)
        : name(std::move(clientName)), server(std::move(serverName))
    {
    }
    virtual ~IMessageClient() = default;
    IMessageClient(const IMessageClient&) = delete;
    IMessageClient& operator=(const IMessageClient&) = delete;

    virtual void setName(const std::string& newName) { name = newName; }

    // Sends one message that expects no reply.
    virtual IPCErrorCode send(const std::string& message, bool connectFirst) = 0;

    // Sends one message that expects a reply; does not wait for it (see receiveReply).
    virtual IPCErrorCode request(const std::string& message, bool connectFirst) = 0;

    // Waits for the reply of the outstanding request and stores its payload in `reply`.
    virtual IPCErrorCode receiveReply(std::string& reply) = 0;

    // Connects unless already connected.
    virtual ConnectResult connect() = 0;

    // Drops any connection and connects anew.
    virtual IPCErrorCode reconnect() = 0;

    std::string name;   // this client's own name, sent as the sender of every message
    std::string server; // the service's name
};

} // namespace Corvane::IPC
