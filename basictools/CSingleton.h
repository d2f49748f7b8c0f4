#pragma once

#include <atomic>
#include <mutex>

namespace Corvane {

// Lazily created process-wide instance of T. Creation and destruction are serialised by a mutex; the
// created flag is read without it first, so the common path costs one atomic load.
template <class T>
class CSingleton
{
public:
    static T& getInstance()
    {
        if (!created().load(std::memory_order_acquire))
        {
            std::lock_guard<std::mutex> lock(mutex());
            if (!created().load(std::memory_order_relaxed))
            {
                T* fresh = new T();
                T* previous = instance().exchange(fresh, std::memory_order_acq_rel);
                delete previous;
                created().store(true, std::memory_order_release);
            }
        }
        return *instance().load(std::memory_order_acquire);
    }

    static void destroyInstance()
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (created().load(std::memory_order_relaxed))
        {
            T* old = instance().exchange(nullptr, std::memory_order_acq_rel);
            created().store(false, std::memory_order_release);
            delete old;
        }
    }

    static bool exists() { return created().load(std::memory_order_acquire); }

private:
    static std::atomic<T*>& instance()
    {
        static std::atomic<T*> pointer{nullptr};
        return pointer;
    }
    static std::atomic<bool>& created()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
};

} // namespace Corvane
