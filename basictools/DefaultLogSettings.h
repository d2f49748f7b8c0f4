#pragma once

#include "basictools/LogSettings.h"

#include <cstdint>
#include <string>

namespace Corvane {

// The log of a run when nothing else is configured: info lines of every category, into "updater_N.log" in
// `folder` (N from 0 to 4, one file per run in turn; the index file "updater_N.log" itself holds the last N).
// No console output: every line goes into the file.
inline constexpr const char* defaultLogFileName = "updater.log";
inline constexpr std::int32_t defaultLogRotate = 5;
// No output file of the application grows past this size (see LogFileBuffer).
inline constexpr std::uint64_t defaultLogFileSizeLimit = 4 * 1024 * 1024;

LogSettings defaultLogSettings(const std::string& folder);

// A configuration file's settings completed by the default: categories that the file does not name keep
// their default threshold, and a file that names no output file writes into the default one, rotated as it is.
LogSettings layeredOnDefault(LogSettings fromFile, const LogSettings& defaults);

} // namespace Corvane
