#pragma once

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogLevel.h"

#include <sstream>
#include <string_view>

namespace Corvane {

// Writes one line made of `parts` (streamed one after the other) when the category passes the level; the
// line is formatted only then.
template <typename... Parts>
void logLine(std::string_view category, LogLevel level, const Parts&... parts)
{
    CLog& log = CSingleton<CLog>::getInstance();
    if (!log.isEnabled(category, level))
        return;
    std::ostringstream line;
    (line << ... << parts);
    log.write(category, level, line);
}

} // namespace Corvane
