#pragma once

#include "basictools/LogFileBuffer.h"
#include "basictools/LogLevel.h"
#include "basictools/LogSettings.h"
#include "basictools/LogSink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace Corvane {

// The process-wide log (use through CSingleton<CLog>). Lines are tagged with a category and a level; a
// category passes the levels at or above its threshold. Under the defaults nothing is written at all.
class CLog
{
public:
    CLog();
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Whether a line of this category and level would be written. Inserts an unknown category with the
    // threshold Warning, but only once console or file output is on.
    bool isEnabled(std::string_view category, LogLevel level);

    // Formats the caller's message and sends the line to the file, the console and the sink.
    void write(std::string_view category, LogLevel level, const std::ostringstream& message);

    // Convenience: tests isEnabled, then writes the value.
    void log(std::string_view category, LogLevel level, const std::string& value);
    void log(std::string_view category, LogLevel level, const char* value);

    // The line as `write` outputs it: header, message, newline.
    std::string formatLine(std::string_view category, LogLevel level, const std::ostringstream& message) const;

    // Reads a configuration file (see LogConfiguration.cpp) under the configuration mutex.
    void configure(const std::string& confFile, bool verbose, bool reportMissing);
    void applyConfiguration(const std::string& confFile, const std::string& overrideOutputFile, bool verbose,
                            bool reportMissing);

    // The settings that a configuration file gives, read and reported on the console as `configure` does;
    // nullopt (with the message "Conf file ... not found." when `reportMissing`) when it cannot be opened.
    static std::optional<LogSettings> readConfigurationFile(const std::string& confFile, bool verbose,
                                                            bool reportMissing);

    // Takes `settings` as a configuration file would give them (under the configuration mutex) and opens
    // their output file, printing nothing on the console: the way to configure the log without a file.
    void configureWith(const LogSettings& settings);

    // The size that an output file opened from now on (and the one open now) never grows past; 0, the
    // default, means no limit. See LogFileBuffer.
    void setFileSizeLimit(std::uint64_t bytes);

    // Not owned; null removes the sink.
    void setSink(LogSink* newSink);

    // Read-only views, mostly for diagnostics and tests.
    std::map<std::string, LogLevel, std::less<>> categoriesSnapshot() const;
    std::string outputFile() const;
    std::int32_t logRotate() const;
    bool extendedFilename() const { return extendedFilename_.load(); }
    bool logInRelease() const { return logInRelease_.load(); }
    bool logOutputColors() const { return logOutputColors_.load(); }
    bool fileOpen() const { return fileOpen_.load(); }
    // The descriptor of the open output file, -1 when none is open.
    int outputDescriptor() const;
    std::chrono::system_clock::time_point startTime() const { return startTime_; }

    // The time-stamp text appended to output file names, e.g. "2026_Dec_13_23-47-37" (local time).
    static std::string timeStampText(std::time_t when);

private:
    void installSettings(LogSettings settings);
    void deriveAndOpenOutputFile(bool verbose, bool onConsole);
    std::string derivedOutputNameLocked() const;
    void openOutputFileLocked(bool verbose, bool onConsole);
    void closeOutputFileLocked();

    std::atomic<LogSink*> sink{nullptr};
    const std::uint8_t categoryWidth = 11;
    std::map<std::string, LogLevel, std::less<>> categories;
    std::string outputFile_;
    std::int32_t logRotate_ = 0;
    std::atomic<bool> extendedFilename_{true};
    std::atomic<bool> logInRelease_{false};
    std::atomic<bool> logOutputColors_{true};
    std::atomic<bool> fileOpen_{false};
    std::unique_ptr<LogFileBuffer> file;
    std::uint64_t fileSizeLimit = 0;
    const std::chrono::system_clock::time_point startTime_;
    std::mutex configMutex;

    // Guards `categories`, the settings, the file and every output, so that each line leaves whole.
    mutable std::mutex stateMutex;
    std::streambuf* savedCoutBuffer = nullptr;
};

} // namespace Corvane
