#pragma once

#include <unistd.h>

#include <utility>

namespace Corvane::Platform {

// Sole owner of an open file descriptor, closed at destruction; -1 holds nothing.
class UniqueDescriptor
{
public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int descriptor) : held(descriptor) {}
    ~UniqueDescriptor() { reset(); }
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : held(std::exchange(other.held, -1)) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            held = std::exchange(other.held, -1);
        }
        return *this;
    }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int get() const { return held; }
    explicit operator bool() const { return held >= 0; }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(held, -1); }

    void reset(int descriptor = -1)
    {
        if (held >= 0)
            ::close(held);
        held = descriptor;
    }

private:
    int held = -1;
};

} // namespace Corvane::Platform
