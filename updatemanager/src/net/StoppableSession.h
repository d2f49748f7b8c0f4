#pragma once

#include "updatemanager/src/net/SocketWait.h"

#include <Poco/Timespan.h>

namespace Corvane::UpdateManager {

// The wait of a client session for the first bytes of its answer, which its owner can stop.
class AnswerWait
{
public:
    virtual ~AnswerWait() = default;
    // Sends the request written so far and waits (see SocketWait) until the answer's first bytes are in the
    // session's buffer, where the library then reads the head from.
    virtual void WaitForAnswer(const Poco::Timespan& limit, const SocketWait::StopCheck& stop) = 0;
};

// A plain or secure client session (`Session`) with a wait for its answer that can be stopped.
template <class Session>
class StoppableSession final : public Session, public AnswerWait
{
public:
    using Session::Session;

    void WaitForAnswer(const Poco::Timespan& limit, const SocketWait::StopCheck& stop) override
    {
        this->flushRequest();
        try
        {
            SocketWait::Slices(this->socket(), limit, stop, [this] { return this->peek(); });
        }
        catch (...)
        {
            // The session keeps the last failed read's exception for its next answer: not this one's.
            this->clearException();
            throw;
        }
        this->clearException();
    }
};

} // namespace Corvane::UpdateManager
