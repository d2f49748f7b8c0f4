/*
 * Interface through which an EventSource hands events of type E to a receiver.
 */
#pragma once

namespace Corvane::UpdateManager {

template <class E>
class IEventListener
{
public:
    virtual ~IEventListener() = default;
    virtual void OnEvent(const E& event) = 0;
};

} // namespace Corvane::UpdateManager
