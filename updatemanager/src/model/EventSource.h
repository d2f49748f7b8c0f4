#pragma once

#include "updatemanager/src/model/IEventListener.h"

#include <set>

namespace Corvane::UpdateManager {

// Publishes events of type E synchronously to its listeners, in increasing address order. Does not own
// the listeners; listeners must not add or remove listeners of the same source from inside OnEvent.
template <class E>
class EventSource
{
public:
    virtual ~EventSource() = default;

    void AddListener(IEventListener<E>* listener) { listeners.insert(listener); }
    void RemoveListener(IEventListener<E>* listener) { listeners.erase(listener); }

    void Notify(const E& event)
    {
        for (IEventListener<E>* listener : listeners)
            if (listener != nullptr)
                listener->OnEvent(event);
    }

private:
    std::set<IEventListener<E>*> listeners;
};

} // namespace Corvane::UpdateManager
