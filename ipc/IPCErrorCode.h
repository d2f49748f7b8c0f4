#pragma once

#include <cstdint>
#include <string>

namespace Corvane::IPC {

// The result of every messaging operation: a code (0 = success) and a text that this library leaves empty.
class IPCErrorCode
{
public:
    enum Code : std::int32_t
    {
        NoError = 0,
        ReplyError = 1,        // the reply to a request was an error other than a lost connection
        ConnectionError = 2,   // connecting failed, the connection was lost or closed, or a send/receive failed
        Timeout = 3,           // a whole frame could not be sent or received in time
        Busy = 4,              // a request still waits for its reply (or a queued send was abandoned)
        NoPendingRequest = 5,  // receiveReply without an outstanding request
        BadMessage = 6         // an incoming frame does not follow the format
    };

    IPCErrorCode(std::int32_t value = NoError) : code(value) {} // NOLINT: codes convert implicitly
    virtual ~IPCErrorCode() = default;
    IPCErrorCode(const IPCErrorCode&) = default;
    IPCErrorCode& operator=(const IPCErrorCode&) = default;

    // True when the operation failed.
    explicit operator bool() const { return code != NoError; }
    bool operator==(const IPCErrorCode& other) const { return code == other.code; }
    bool operator!=(const IPCErrorCode& other) const { return code != other.code; }

    std::int32_t code = NoError;
    std::string text;
};

} // namespace Corvane::IPC
