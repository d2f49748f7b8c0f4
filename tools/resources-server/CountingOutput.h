#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <streambuf>

namespace Corvane::Tools {

// An output stream that passes everything to another stream unbuffered, adding the number of bytes to a
// counter before it passes them on: whoever has received bytes through it finds them counted already.
class CountingOutput : public std::ostream
{
public:
    CountingOutput(std::ostream& target, std::atomic<std::int64_t>& counter);

private:
    class Buffer : public std::streambuf
    {
    public:
        Buffer(std::ostream& target_, std::atomic<std::int64_t>& counter_) : target(target_), counter(counter_) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* bytes, std::streamsize count) override;
        int sync() override;

    private:
        std::ostream& target;
        std::atomic<std::int64_t>& counter;
    };

    Buffer buffer;
};

} // namespace Corvane::Tools
