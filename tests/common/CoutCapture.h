#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace Corvane::Testing {

// Sends std::cout (or another standard stream) into a string for the lifetime of this object.
class CoutCapture
{
public:
    explicit CoutCapture(std::ostream& stream_ = std::cout) : stream(stream_), previous(stream.rdbuf(buffer.rdbuf())) {}
    ~CoutCapture() { stream.rdbuf(previous); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    std::string text() const { return buffer.str(); }

private:
    std::ostringstream buffer;
    std::ostream& stream;
    std::streambuf* previous;
};

} // namespace Corvane::Testing
