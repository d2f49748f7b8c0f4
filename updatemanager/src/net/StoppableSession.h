#pragma once

#include "updatemanager/src/net/SocketWait.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Timespan.h>

#include <array>
#include <sstream>
#include <string>

namespace Corvane::UpdateManager {

// The wait of a client session for its answer's head, which its owner can stop.
class AnswerWait
{
public:
    // The longest answer head that is read.
    static constexpr std::size_t MaxHeadBytes = 64 * 1024;

    virtual ~AnswerWait() = default;
    // Sends the request written so far and reads the answer's head into `response` (skipping "100 Continue"
    // heads), each read waiting as SocketWait does, and `stop` asked after every piece as well: neither a
    // silent server nor one that sends its head a byte at a time holds the request once `stop` answers true
    // (TransferStopped). Returns the bytes that followed the head (the start of the body). Raises the
    // library's time-out when `limit` passes without a byte, and its message errors for a head that is not
    // HTTP, is too long or is cut short.
    virtual std::string ReceiveHead(Poco::Net::HTTPResponse& response, const Poco::Timespan& limit,
                                    const SocketWait::StopCheck& stop) = 0;
};

// A plain or secure client session (`Session`) whose answer's head is read in a wait that can be stopped.
template <class Session>
class StoppableSession final : public Session, public AnswerWait
{
public:
    using Session::Session;

    std::string ReceiveHead(Poco::Net::HTTPResponse& response, const Poco::Timespan& limit,
                            const SocketWait::StopCheck& stop) override
    {
        this->flushRequest();
        Poco::Buffer<char> buffered(0);
        this->drainBuffer(buffered);
        std::string bytes(buffered.begin(), buffered.end());
        for (;;)
        {
            std::size_t end = HeadEnd(bytes);
            while (end == std::string::npos)
            {
                bytes += ReadPiece(limit, stop, bytes.empty());
                end = HeadEnd(bytes);
            }
            std::istringstream head(bytes.substr(0, end));
            response.clear();
            response.read(head);
            bytes.erase(0, end);
            if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_CONTINUE)
                return bytes;
        }
    }

private:
    // Where the head that `bytes` begin with ends (after its empty line); npos while it has not ended.
    static std::size_t HeadEnd(const std::string& bytes)
    {
        const std::size_t crlf = bytes.find("\r\n\r\n");
        const std::size_t lf = bytes.find("\n\n");
        if (crlf != std::string::npos && (lf == std::string::npos || crlf + 2 <= lf))
            return crlf + 4;
        if (lf != std::string::npos)
            return lf + 2;
        if (bytes.size() > MaxHeadBytes)
            throw Poco::Net::MessageException("the answer's head is longer than " + std::to_string(MaxHeadBytes) +
                                              " bytes");
        return std::string::npos;
    }

    std::string ReadPiece(const Poco::Timespan& limit, const SocketWait::StopCheck& stop, bool first)
    {
        if (stop && stop())
            throw TransferStopped();
        std::array<char, 4096> piece{};
        int got = 0;
        try
        {
            got = SocketWait::Slices(this->socket(), limit, stop, [this, &piece] {
                return this->socket().receiveBytes(piece.data(), static_cast<int>(piece.size()));
            });
        }
        catch (const Poco::Net::SSLConnectionUnexpectedlyClosedException&)
        {
            got = 0;
        }
        if (got <= 0 && first)
            throw Poco::Net::NoMessageException("the connection closed without an answer");
        if (got <= 0)
            throw Poco::Net::MessageException("the connection closed before the end of the answer's head");
        return std::string(piece.data(), static_cast<std::size_t>(got));
    }
};

} // namespace Corvane::UpdateManager
