#include "updatemanager/src/net/SocketBodyBuffer.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <cstring>

namespace Corvane::UpdateManager {

SocketBodyBuffer::SocketBodyBuffer() : storage(Capacity)
{
    setg(storage.data(), storage.data(), storage.data());
}

void SocketBodyBuffer::start(Poco::Net::HTTPClientSession& session, std::int64_t length, bool secureSession,
                             const SocketWait::StopCheck* stopCheck)
{
    Poco::Buffer<char> buffered(0);
    session.drainBuffer(buffered);
    pending.assign(buffered.begin(), buffered.end());
    pendingOffset = 0;
    socket = &session.socket();
    secure = secureSession;
    stop = stopCheck != nullptr && *stopCheck ? stopCheck : nullptr;
    receiveTimeout = session.getTimeout();
    remaining = length;
    setg(storage.data(), storage.data(), storage.data());
}

std::streamsize SocketBodyBuffer::showmanyc()
{
    return remaining == 0 ? -1 : 0;
}

SocketBodyBuffer::int_type SocketBodyBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (remaining == 0 || socket == nullptr)
        return traits_type::eof();
    std::size_t wanted = storage.size();
    if (remaining > 0)
        wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(wanted)));

    std::size_t got = 0;
    if (pendingOffset < pending.size())
    {
        got = std::min(wanted, pending.size() - pendingOffset);
        std::memcpy(storage.data(), pending.data() + pendingOffset, got);
        pendingOffset += got;
    }
    else
    {
        int received = 0;
        try
        {
            const auto receive = [this, wanted] {
                return socket->receiveBytes(storage.data(), static_cast<int>(wanted));
            };
            received = stop != nullptr ? SocketWait::Slices(*socket, receiveTimeout, *stop, receive) : receive();
        }
        catch (const Poco::Net::SSLConnectionUnexpectedlyClosedException&)
        {
            if (!secure)
                throw;
        }
        if (received <= 0)
        {
            socket = nullptr;
            return traits_type::eof();
        }
        got = static_cast<std::size_t>(received);
    }
    if (remaining > 0)
        remaining -= static_cast<std::int64_t>(got);
    setg(storage.data(), storage.data(), storage.data() + got);
    return traits_type::to_int_type(*gptr());
}

} // namespace Corvane::UpdateManager
