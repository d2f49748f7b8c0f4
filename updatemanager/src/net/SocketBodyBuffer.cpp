/*
 * Feeds an HTTP response body to a standard input stream, refilling one large buffer at a time.
 * After start() has reset the state for a response, underflow() asks FillPlain or FillDecoded for
 * bytes, depending on the framing. Both draw on ReadRaw, which hands out the bytes that came with
 * the head before it goes to the socket. The stop check and the limits act only on the socket
 * path, through windowStart, windowBytes and awaySince.
 */
#include "updatemanager/src/net/SocketBodyBuffer.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Corvane::UpdateManager {

SocketBodyBuffer::SocketBodyBuffer() : storage(Capacity), raw(Capacity)
{
    setg(storage.data(), storage.data(), storage.data());
}

void SocketBodyBuffer::start(Poco::Net::HTTPClientSession& session, std::string received, std::int64_t length,
                             bool chunkedBody, bool secureSession, const SocketWait::StopCheck* stopCheck,
                             const Limits& bodyLimits)
{
    Poco::Buffer<char> buffered(0);
    session.drainBuffer(buffered);
    // `received` was taken off the connection before what the session still buffers, so it must
    // come first or the body would be out of order.
    pending.assign(received.begin(), received.end());
    pending.insert(pending.end(), buffered.begin(), buffered.end());
    pendingOffset = 0;
    // Only a pointer is kept, so the session must outlive the reading of the body.
    socket = &session.socket();
    secure = secureSession;
    chunked = chunkedBody;
    // An empty function becomes null here, so later code tests only the pointer and never calls an
    // empty function.
    stop = stopCheck != nullptr && *stopCheck ? stopCheck : nullptr;
    limits = bodyLimits;
    windowStart = Clock::now();
    awaySince = windowStart;
    // The bytes that came with the head count in the first window.
    windowBytes = static_cast<std::int64_t>(pending.size());
    receiveTimeout = session.getTimeout();
    remaining = chunked ? -1 : length;
    rawBegin = rawEnd = 0;
    decoder = ChunkDecoder();
    setg(storage.data(), storage.data(), storage.data());
}

std::streamsize SocketBodyBuffer::showmanyc()
{
    // Here -1 says the body is over and 0 that more may come, found without touching the socket.
    if (chunked)
        return decoder.Finished() ? -1 : 0;
    return remaining == 0 ? -1 : 0;
}

SocketBodyBuffer::int_type SocketBodyBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    const std::size_t got = chunked ? FillDecoded() : FillPlain();
    if (got == 0)
        return traits_type::eof();
    setg(storage.data(), storage.data(), storage.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::size_t SocketBodyBuffer::FillPlain()
{
    if (remaining == 0)
        return 0;
    std::size_t wanted = storage.size();
    // The cap keeps a read inside the body: with 100000 bytes remaining, 100000 are asked for and
    // not 262144. A negative `remaining` is never capped or counted down, so the connection's end
    // ends the body.
    if (remaining > 0)
        wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(wanted)));
    const std::size_t got = ReadRaw(storage.data(), wanted);
    if (remaining > 0)
        remaining -= static_cast<std::int64_t>(got);
    return got;
}

std::size_t SocketBodyBuffer::FillDecoded()
{
    // A decoding pass may use up input without giving body bytes. The loop then goes on, because
    // returning 0 would make underflow report the end of the body.
    while (!decoder.Finished())
    {
        if (rawBegin < rawEnd)
        {
            std::size_t consumed = 0;
            const std::size_t got =
                decoder.Decode(raw.data() + rawBegin, rawEnd - rawBegin, consumed, storage.data(), storage.size());
            rawBegin += consumed;
            if (got > 0)
                return got;
            continue;
        }
        rawBegin = 0;
        rawEnd = ReadRaw(raw.data(), raw.size());
        if (rawEnd == 0)
            throw std::runtime_error("the connection ended before the last chunk of the body");
    }
    return 0;
}

std::size_t SocketBodyBuffer::ReadRaw(char* into, std::size_t wanted)
{
    // These bytes skip CheckLimits because start() has already counted them in windowBytes.
    if (pendingOffset < pending.size())
    {
        const std::size_t got = std::min(wanted, pending.size() - pendingOffset);
        std::memcpy(into, pending.data() + pendingOffset, got);
        pendingOffset += got;
        return got;
    }
    if (socket == nullptr)
        return 0;
    const std::size_t got = ReceiveFromSocket(into, wanted);
    // Once the end is seen the socket is dropped, so further calls return 0 without reading again.
    if (got == 0)
        socket = nullptr;
    else
        CheckLimits(got);
    return got;
}

std::size_t SocketBodyBuffer::ReceiveFromSocket(char* into, std::size_t wanted)
{
    const auto receive = [this, into, wanted] { return socket->receiveBytes(into, static_cast<int>(wanted)); };
    // Moves the window on by the time spent away. If it began at 10 s, the last read returned at
    // 12 s and this one starts at 15 s, it now begins at 13 s, with 2 s used.
    windowStart += Clock::now() - awaySince;
    int received = 0;
    try
    {
        if (!Waits())
            received = receive();
        else
            received = SocketWait::Slices(*socket, receiveTimeout,
                                          [this] { return (stop != nullptr && (*stop)()) || LimitBroken(Clock::now()); },
                                          receive);
    }
    catch (const TransferStopped&)
    {
        // Slices raises TransferStopped for a stop and for a broken limit alike, so the cause is
        // worked out again here. A stop wins; otherwise CheckLimits(0) raises the limit's own
        // exception, which works because WindowBroken leaves a failed window in place.
        if (stop != nullptr && (*stop)())
            throw;
        CheckLimits(0);
        throw;
    }
    catch (const Poco::Net::SSLConnectionUnexpectedlyClosedException&)
    {
        if (!secure)
            throw;
    }
    awaySince = Clock::now();
    return received > 0 ? static_cast<std::size_t>(received) : 0;
}

bool SocketBodyBuffer::HasFloor() const
{
    return limits.lowSpeedBytes > 0 && limits.lowSpeedTime.count() > 0;
}

bool SocketBodyBuffer::Waits() const
{
    return stop != nullptr || limits.deadline || HasFloor();
}

bool SocketBodyBuffer::LimitBroken(Clock::time_point now)
{
    return (limits.deadline && now >= *limits.deadline) || WindowBroken(now);
}

bool SocketBodyBuffer::WindowBroken(Clock::time_point now)
{
    if (!HasFloor())
        return false;
    // With a floor of 1000 bytes in 10 s, 5000 bytes received and 25 s gone, the first window
    // passes and the count restarts at 0, so the second one fails. HasFloor guarantees a positive
    // lowSpeedTime, without which this loop would not end.
    while (now - windowStart >= limits.lowSpeedTime)
    {
        if (windowBytes < limits.lowSpeedBytes)
            return true;
        windowStart += limits.lowSpeedTime;
        windowBytes = 0;
    }
    return false;
}

void SocketBodyBuffer::CheckLimits(std::size_t got)
{
    // The new bytes are added before the windows are judged, so they count for the window that was
    // open when the read began.
    windowBytes += static_cast<std::int64_t>(got);
    const Clock::time_point now = Clock::now();
    if (limits.deadline && now >= *limits.deadline)
        throw TransferLimitReached(TransferLimitReached::Kind::Deadline, "the deadline passed");
    if (WindowBroken(now))
        throw TransferLimitReached(TransferLimitReached::Kind::LowSpeed, "the body arrived too slowly");
}

} // namespace Corvane::UpdateManager
