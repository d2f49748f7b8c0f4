/*
 * Filters, formats and outputs log lines. The log methods ask isEnabled first; write then formats
 * the line, sends it to std::cout and passes it to the sink, if one is set. While an output file
 * is open, std::cout writes into that file, and its own buffer is kept aside until the file
 * closes. One mutex guards the categories, the settings and the output, while the flags that are
 * read without it are atomic.
 */
#include "basictools/CLog.h"

#include "basictools/ThreadIdentity.h"

#include <iomanip>
#include <iostream>

namespace Corvane {

CLog::CLog() : startTime_(std::chrono::system_clock::now()) { std::cout.clear(); }

CLog::~CLog()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    closeOutputFileLocked();
}

void CLog::closeOutputFileLocked()
{
    // Give the standard output its own buffer back before the file it writes into goes away.
    if (savedCoutBuffer != nullptr)
    {
        // Flushed while the file is still attached, so that pending text lands there. Resetting
        // the file before the buffer is swapped back would leave std::cout pointing at a destroyed
        // buffer.
        std::cout.flush();
        std::cout.rdbuf(savedCoutBuffer);
        std::cout.clear();
        savedCoutBuffer = nullptr;
    }
    file.reset();
    fileOpen_ = false;
}

void CLog::setFileSizeLimit(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    fileSizeLimit = bytes;
    if (file != nullptr)
        file->setSizeLimit(bytes);
}

int CLog::outputDescriptor() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return file != nullptr ? file->descriptor() : -1;
}

bool CLog::isEnabled(std::string_view category, LogLevel level)
{
    // With file and console both off this returns without taking the mutex. A sink alone does not
    // enable a line.
    if (!logInRelease_.load(std::memory_order_relaxed) && !fileOpen_.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(stateMutex);
    auto it = categories.find(category);
    if (it == categories.end())
        it = categories.emplace(std::string(category), LogLevel::Warning).first;
    return static_cast<int>(level) >= static_cast<int>(it->second);
}

std::string CLog::formatLine(std::string_view category, LogLevel level, const std::ostringstream& message) const
{
    using namespace std::chrono;
    // Whole microseconds are divided as integers, so 2999 of them print as 2.
    const auto elapsedMs =
        duration_cast<microseconds>(system_clock::now() - startTime_).count() / 1000;
    std::ostringstream line;
    line << std::left;
    // A width applies to the next item only and is a minimum: a category longer than its column is
    // printed in full and shifts the rest.
    line << "| " << std::setw(9) << elapsedMs;
    line << " | T" << std::setw(5) << getCurrentThreadId();
    line << " | " << std::setw(categoryWidth) << category;
    line << " | " << std::setw(7) << logLevelName(level);
    line << " | " << message.str() << '\n';
    return line.str();
}

void CLog::write(std::string_view category, LogLevel level, const std::ostringstream& message)
{
    // Formatted before the lock is taken, so that other threads wait only for the output.
    const std::string line = formatLine(category, level, message);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (fileOpen_)
        {
            std::cout << line << std::flush;
        }
        else if (logInRelease_)
        {
            std::string out;
            out.reserve(line.size() + 16);
            if (logOutputColors_)
            {
                if (level == LogLevel::Warning)
                    out += "\033[1;33m";
                else if (level == LogLevel::Error)
                    out += "\033[1;31m";
            }
            out += line;
            if (logOutputColors_)
                out += "\033[0m";
            std::cout << out << std::flush;
        }
    }
    // Called after the mutex is released, so a sink may call back into the log without a deadlock.
    // It gets the line without colour codes, and calls from several threads can overlap.
    if (LogSink* s = sink.load())
        s->onLogLine(line);
}

void CLog::log(std::string_view category, LogLevel level, const std::string& value)
{
    if (!isEnabled(category, level))
        return;
    std::ostringstream message;
    message << value;
    write(category, level, message);
}

void CLog::log(std::string_view category, LogLevel level, const char* value)
{
    if (!isEnabled(category, level))
        return;
    std::ostringstream message;
    // Streaming a null character pointer is undefined, so null is logged as an empty message.
    message << (value != nullptr ? value : "");
    write(category, level, message);
}

// A write on another thread may still be using the old sink when this returns, so that sink must
// outlive such calls.
void CLog::setSink(LogSink* newSink) { sink = newSink; }

std::map<std::string, LogLevel, std::less<>> CLog::categoriesSnapshot() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return categories;
}

std::string CLog::outputFile() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return outputFile_;
}

std::int32_t CLog::logRotate() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return logRotate_;
}

} // namespace Corvane
