#pragma once

#include "updatemanager/src/net/SocketWait.h"

#include <Poco/Timespan.h>

#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

namespace Poco::Net {
class HTTPClientSession;
class StreamSocket;
}

namespace Corvane::UpdateManager {

// Reads a response body that is not chunked straight from the session's socket in large pieces, after the
// bytes the session had already buffered with the head. The library's own body streams read 4 KiB per
// system call; this keeps a loopback download within reach of other clients. Errors of the socket (time-
// outs, resets) are raised from underflow, as the library's streams do; a TLS peer that closes without
// notice ends the body, as the library's secure session does. With a stop check, each read waits in
// slices of the receive time-out (see SocketWait) and a stop raises TransferStopped.
class SocketBodyBuffer : public std::streambuf
{
public:
    static constexpr std::size_t Capacity = 256 * 1024;

    SocketBodyBuffer();

    // Starts reading the body of the response just received by `session`: `length` bytes, or up to the
    // end of the connection when `length` is negative. `stop` (may be null or empty) must outlive the body.
    void start(Poco::Net::HTTPClientSession& session, std::int64_t length, bool secure,
               const SocketWait::StopCheck* stop);

protected:
    int_type underflow() override;
    std::streamsize showmanyc() override;

private:
    Poco::Net::StreamSocket* socket = nullptr;
    bool secure = false;
    const SocketWait::StopCheck* stop = nullptr;
    Poco::Timespan receiveTimeout;
    std::int64_t remaining = -1;
    std::vector<char> pending;
    std::size_t pendingOffset = 0;
    std::vector<char> storage;
};

} // namespace Corvane::UpdateManager
