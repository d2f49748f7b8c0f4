#pragma once

#include <string>

namespace Corvane {

// Optional receiver of every line the log writes (header, message and newline).
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void onLogLine(const std::string& line) = 0;
};

} // namespace Corvane
