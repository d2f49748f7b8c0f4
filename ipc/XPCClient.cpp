/*
 * Sends messages as dictionaries over an XPC connection to a Mach service and takes replies and
 * notifications through callbacks. Connecting only creates and resumes the connection, so a
 * missing service shows up later as an event that clears `connected`. One request may be
 * outstanding: `pendingReply` is valid from request until receiveReply or a disconnect, and a
 * second message in between is refused as busy.
 */
#include "ipc/XPCClient.h"

#include "ipc/MessageKeys.h"
#include "platform/PlatformService.h"
#include "platform/XpcService.h"

#include <chrono>
#include <thread>

namespace Corvane::IPC {
namespace {

Platform::XpcDictionary messageDictionary(const std::string& name, const std::string& message)
{
    Platform::XpcDictionary dictionary;
    dictionary.setString(MessageKeys::source, name);
    // The payload travels as data under the same key that the event and reply handlers read.
    dictionary.setData(MessageKeys::message, message);
    return dictionary;
}

} // namespace

XPCClient::XPCClient(const std::string& clientName, const std::string& serverName,
                     std::function<void(const std::string&)> messageCallback, std::uint32_t timeout,
                     bool privilegedService, bool connectNow)
    : IMessageClient(clientName, serverName),
      replyPromise(std::make_shared<std::promise<IPCErrorCode>>()),
      timeoutMs(timeout),
      privileged(privilegedService),
      onMessage(std::move(messageCallback))
{
    if (connectNow)
        connect();
}

// The handlers capture `this`, so the connection is cancelled and an outstanding reply awaited
// before the members go away.
XPCClient::~XPCClient() { disconnect(); }

ConnectResult XPCClient::connect()
{
    if (connected)
        return ConnectResult{IPCErrorCode(IPCErrorCode::NoError), false};
    return ConnectResult{reconnect(), true};
}

IPCErrorCode XPCClient::reconnect()
{
    disconnect();
    replyPromise = std::make_shared<std::promise<IPCErrorCode>>();
    pendingReply = std::future<IPCErrorCode>();

    // Set before resume, which starts the events: set afterwards, it could overwrite the false
    // stored by an early failure.
    connected = true;
    connection = Platform::PlatformService<Platform::XpcService>::get().createMachServiceConnection(
        MessageKeys::servicePrefix + server, privileged);
    connection->setEventHandler([this](const Platform::XpcEvent& event) { handleEvent(event); });
    connection->resume();
    return IPCErrorCode(IPCErrorCode::NoError);
}

void XPCClient::disconnect()
{
    if (connected && connection)
    {
        connection->cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pendingReply.valid())
    {
        if (connection)
            connection->cancel(); // the cancellation answers an outstanding request
        // The result is discarded, so a later receiveReply returns NoPendingRequest.
        pendingReply.wait();
        pendingReply = std::future<IPCErrorCode>();
    }
    // Gives the cancellation event up to 10 x 10 ms = 100 ms to clear `connected`; after that the
    // connection is released regardless.
    for (int i = 0; i < 10 && connected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    connection.reset();
    connected = false;
}

void XPCClient::handleEvent(const Platform::XpcEvent& event)
{
    switch (event.type)
    {
    case Platform::XpcEventType::Dictionary:
        if (onMessage)
        {
            // A dictionary without message data is ignored.
            if (const std::string* payload = event.dictionary.data(MessageKeys::message))
                onMessage(*payload);
        }
        break;
    case Platform::XpcEventType::TerminationImminent:
        // The cancellation comes back as a ConnectionInvalid event, which clears `connected`.
        if (connection)
            connection->cancel();
        break;
    // XPC keeps an interrupted connection usable, so `connected` stays true.
    case Platform::XpcEventType::ConnectionInterrupted:
        break;
    case Platform::XpcEventType::ConnectionInvalid:
    case Platform::XpcEventType::OtherError:
        // Only the flag changes here; the connection object remains until disconnect, which the
        // next connect reaches through reconnect.
        connected = false;
        break;
    }
}

IPCErrorCode XPCClient::readyToSend(bool connectFirst)
{
    if (pendingReply.valid())
        return IPCErrorCode(IPCErrorCode::Busy);
    if (connectFirst)
        connect(); // connects lazily: failures come later as events
    // Never connected at all: there is nothing to send on.
    return connection ? IPCErrorCode(IPCErrorCode::NoError) : IPCErrorCode(IPCErrorCode::ConnectionError);
}

IPCErrorCode XPCClient::send(const std::string& message, bool connectFirst)
{
    if (const IPCErrorCode error = readyToSend(connectFirst))
        return error;
    connection->send(messageDictionary(name, message));
    // Success means that the message was handed to the connection, not that the service received
    // it.
    return IPCErrorCode(IPCErrorCode::NoError);
}

IPCErrorCode XPCClient::request(const std::string& message, bool connectFirst)
{
    if (const IPCErrorCode error = readyToSend(connectFirst))
        return error;
    // The future and the empty reply text must be in place before sending, as the handler may run
    // on another thread at once. The handler holds its own reference to the promise, which
    // therefore outlives a replacement of `replyPromise`.
    replyPromise = std::make_shared<std::promise<IPCErrorCode>>();
    pendingReply = replyPromise->get_future();
    replyText.clear();
    connection->sendWithReply(messageDictionary(name, message),
                              [this, promise = replyPromise](const Platform::XpcEvent& event) {
                                  IPCErrorCode code(IPCErrorCode::NoError);
                                  switch (event.type)
                                  {
                                  case Platform::XpcEventType::Dictionary:
                                      // A reply without message data counts as success with an
                                      // empty text.
                                      if (const std::string* payload = event.dictionary.data(MessageKeys::message))
                                          replyText = *payload;
                                      break;
                                  case Platform::XpcEventType::ConnectionInvalid:
                                  case Platform::XpcEventType::ConnectionInterrupted:
                                      code = IPCErrorCode(IPCErrorCode::ConnectionError);
                                      break;
                                  default:
                                      code = IPCErrorCode(IPCErrorCode::ReplyError);
                                      break;
                                  }
                                  // Comes last: receiveReply reads `replyText` as soon as the
                                  // future is ready.
                                  promise->set_value(code);
                              });
    return IPCErrorCode(IPCErrorCode::NoError);
}

IPCErrorCode XPCClient::receiveReply(std::string& reply)
{
    if (!pendingReply.valid())
        return IPCErrorCode(IPCErrorCode::NoPendingRequest);
    // A timeout of 0 skips this branch and waits without limit below.
    if (timeoutMs != 0
        && pendingReply.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
    {
        // No answer in time: cancelling the connection delivers the reply with a connection error.
        connection->cancel();
        // Waiting for that answer ensures that the handler is done with `replyText` and frees the
        // client for another request; `reply` is left untouched.
        IPCErrorCode code = pendingReply.get();
        return code;
    }
    IPCErrorCode code = pendingReply.get();
    reply = replyText;
    return code;
}

} // namespace Corvane::IPC
