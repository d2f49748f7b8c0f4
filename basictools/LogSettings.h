#pragma once

#include "basictools/LogLevel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Corvane {

// What one configuration of the log decides: the output file and its naming, console output and colours,
// and the threshold of each category. A configuration file is read into these settings (LogConfiguration.cpp);
// the built-in default (DefaultLogSettings.h) gives them directly.
struct LogSettings
{
    std::map<std::string, LogLevel, std::less<>> categories;
    std::string outputFile;
    std::int32_t logRotate = 0;
    bool extendedFilename = true;
    bool logInRelease = false;
    bool logOutputColors = true;
};

} // namespace Corvane
