#pragma once

#include "updatemanager/src/net/ChunkDecoder.h"
#include "updatemanager/src/net/SocketWait.h"

#include <Poco/Timespan.h>

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPClientSession;
class StreamSocket;
}

namespace Corvane::UpdateManager {

// Reads a response body straight from the session's socket in large pieces, after the bytes the session had
// already buffered with the head, and decodes it when it is chunked (see ChunkDecoder). The library's own
// body streams read 4 KiB per system call; this keeps a loopback download within reach of other clients, and
// keeps every wait of a body in one place that a stop and the limits below reach, chunked bodies included.
// Errors of the socket (time-outs, resets) are raised from underflow, as the library's streams do; a TLS
// peer that closes without notice ends the body, as the library's secure session does; a chunked body whose
// connection ends before its last chunk raises an error. With a stop check or limits, each read waits in
// slices of the receive time-out (see SocketWait): a stop raises TransferStopped, a limit
// TransferLimitReached.
//
// The low-speed floor is judged in consecutive windows of `lowSpeedTime` from the start of the body: one that
// brought fewer than `lowSpeedBytes` ends the body, one that brought enough is followed by the next from its
// end, whether bytes arrive then or not. A server that sends a burst and then nothing is therefore given up
// one window after the burst's, not after the receive time-out. Time the reader spends away from the socket
// (writing what it read, digesting a resumed file) is left out of the windows: the floor judges the server.
class SocketBodyBuffer : public std::streambuf
{
public:
    static constexpr std::size_t Capacity = 256 * 1024;
    using Clock = std::chrono::steady_clock;

    // What a body may not do besides being stopped.
    struct Limits
    {
        std::optional<Clock::time_point> deadline; // no byte is read after it
        std::int64_t lowSpeedBytes = 0;            // a floor: at least this many bytes in every lowSpeedTime
        Clock::duration lowSpeedTime{};            // (no floor when either is zero)
    };

    SocketBodyBuffer();

    // Starts reading the body of the response just received by `session`, whose first bytes `received`
    // arrived with the head: `length` bytes, or up to the end of the connection when `length` is negative,
    // or up to its last chunk when `chunked`. `stop` (may be null or empty) must outlive the body.
    void start(Poco::Net::HTTPClientSession& session, std::string received, std::int64_t length, bool chunked, bool secure,
               const SocketWait::StopCheck* stop, const Limits& limits);

protected:
    int_type underflow() override;
    std::streamsize showmanyc() override;

private:
    // Fills `storage` with the next body bytes; 0 at the end of the body.
    std::size_t FillPlain();
    std::size_t FillDecoded();
    // Reads up to `wanted` raw bytes of the connection into `into`; 0 at its end.
    std::size_t ReadRaw(char* into, std::size_t wanted);
    std::size_t ReceiveFromSocket(char* into, std::size_t wanted);
    // Raises TransferLimitReached when a limit is broken, counting `got` bytes just read.
    void CheckLimits(std::size_t got);
    bool LimitBroken(Clock::time_point now);
    // Closes the windows of the floor that have ended by `now`; true when one brought too few bytes (it
    // then stays the current window).
    bool WindowBroken(Clock::time_point now);
    bool HasFloor() const;
    bool Waits() const;

    Poco::Net::StreamSocket* socket = nullptr;
    bool secure = false;
    bool chunked = false;
    const SocketWait::StopCheck* stop = nullptr;
    Limits limits;
    Clock::time_point windowStart;
    std::int64_t windowBytes = 0;
    // When the last read of the socket returned (or the body started): the reader is away from then on.
    Clock::time_point awaySince;
    Poco::Timespan receiveTimeout;
    std::int64_t remaining = -1;
    std::vector<char> pending;
    std::size_t pendingOffset = 0;
    std::vector<char> storage;
    // Raw bytes of a chunked body not decoded yet.
    std::vector<char> raw;
    std::size_t rawBegin = 0;
    std::size_t rawEnd = 0;
    ChunkDecoder decoder;
};

} // namespace Corvane::UpdateManager
