#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace Corvane::UpdateManager {

// Raised on the thread that drives a transfer when its owner asked it to stop while it waited for the server.
class TransferStopped : public std::runtime_error
{
public:
    TransferStopped() : std::runtime_error("transfer stopped") {}
};

// Raised on the thread that drives a transfer when a body broke one of its limits (see SocketBodyBuffer).
class TransferLimitReached : public std::runtime_error
{
public:
    enum class Kind
    {
        Deadline, // the request's deadline passed
        LowSpeed, // fewer bytes than the low-speed floor arrived in its time
    };
    TransferLimitReached(Kind which, const std::string& text) : std::runtime_error(text), kind(which) {}
    const Kind kind;
};

// Reads from a socket in short slices of its receive time-out, asking between them whether the transfer must
// stop. A silent server then holds a transfer only until its owner stops it (a closed window, a pause), not
// for the whole receive time-out, and the socket is never touched from another thread. Slicing the time-out
// rather than polling the descriptor also suits TLS, whose records (a session ticket, half a record) can wake
// a poll without giving a byte to read.
class SocketWait
{
public:
    // True when the transfer must stop; called from the reading thread, so it must be cheap and thread-safe.
    using StopCheck = std::function<bool()>;

    // The longest a read waits before it asks `stop` again.
    static constexpr long SliceMicroseconds = 100 * 1000;

    // Runs `read` (a read of `socket` that raises the library's time-out exception when nothing arrives in
    // time) until it returns, again after each slice without bytes. A stop raises TransferStopped; `limit`
    // without bytes raises the time-out exception, as a read that waited that long would. The socket's own
    // receive time-out is put back in every case.
    template <typename Read>
    static auto Slices(Poco::Net::StreamSocket& socket, const Poco::Timespan& limit, const StopCheck& stop,
                       Read read) -> decltype(read())
    {
        const ReceiveTimeoutGuard guard(socket, Poco::Timespan(SliceMicroseconds));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(limit.totalMicroseconds());
        for (;;)
        {
            try
            {
                return read();
            }
            catch (const Poco::TimeoutException&)
            {
                if (stop && stop())
                    throw TransferStopped();
                if (std::chrono::steady_clock::now() >= deadline)
                    throw;
            }
        }
    }

private:
    // Cuts a socket's receive time-out for its lifetime.
    class ReceiveTimeoutGuard
    {
    public:
        ReceiveTimeoutGuard(Poco::Net::StreamSocket& cut, const Poco::Timespan& slice)
            : socket(cut), saved(cut.getReceiveTimeout())
        {
            socket.setReceiveTimeout(slice);
        }
        ~ReceiveTimeoutGuard()
        {
            try
            {
                socket.setReceiveTimeout(saved);
            }
            catch (const Poco::Exception&)
            {
                // A closed socket keeps no time-out to put back.
            }
        }
        ReceiveTimeoutGuard(const ReceiveTimeoutGuard&) = delete;
        ReceiveTimeoutGuard& operator=(const ReceiveTimeoutGuard&) = delete;

    private:
        Poco::Net::StreamSocket& socket;
        const Poco::Timespan saved;
    };
};

} // namespace Corvane::UpdateManager
