#pragma once

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogLevel.h"
#include "basictools/LogSink.h"
#include "tests/common/CoutCapture.h"
#include "tests/common/TempFolder.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane::Testing {

// Turns the process-wide log on for the given categories (all levels) and collects every written line.
// The console output the log produces is swallowed; the log singleton is destroyed at the end.
class LogCapture : public LogSink
{
public:
    // One written line, taken apart.
    struct Entry
    {
        std::string category;
        std::string level;
        std::string message;
    };

    explicit LogCapture(const std::vector<std::string>& categories)
    {
        std::string conf = "LogInRelease 1\nLogOutputColors 0\n";
        for (const std::string& category : categories)
            conf += category + " debug\n";
        CLog& log = CSingleton<CLog>::getInstance();
        {
            // The file is read once: its folder goes at once, so that a test process ending without
            // destructors (a death test's child) leaves nothing behind.
            TempFolder folder;
            CoutCapture quiet;
            log.configure(folder.write("log.conf", conf), false, false);
        }
        log.setSink(this);
    }
    ~LogCapture() override
    {
        CSingleton<CLog>::getInstance().setSink(nullptr);
        CSingleton<CLog>::destroyInstance();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void onLogLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }

    // Every line as written.
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    // Whether some line contains `text`.
    bool contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Every line taken apart, in order.
    std::vector<Entry> entries() const
    {
        std::vector<Entry> result;
        for (const std::string& line : all())
            result.push_back(parse(line));
        return result;
    }

    // How many lines have exactly this category, level and message.
    std::size_t count(const std::string& category, LogLevel level, const std::string& message) const
    {
        std::size_t n = 0;
        for (const Entry& entry : entries())
            if (entry.category == category && entry.level == logLevelName(level) && entry.message == message)
                ++n;
        return n;
    }
    bool has(const std::string& category, LogLevel level, const std::string& message) const
    {
        return count(category, level, message) > 0;
    }

    // The messages of the lines with this category and level, in order.
    std::vector<std::string> messages(const std::string& category, LogLevel level) const
    {
        std::vector<std::string> result;
        for (const Entry& entry : entries())
            if (entry.category == category && entry.level == logLevelName(level))
                result.push_back(entry.message);
        return result;
    }

    // Forgets the lines collected so far.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }

private:
    static std::string trimmed(const std::string& text)
    {
        const std::size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos)
            return std::string();
        return text.substr(first, text.find_last_not_of(' ') - first + 1);
    }

    // "| elapsed | Tthread | category | level | message\n"; a line of another shape is all message.
    static Entry parse(const std::string& line)
    {
        std::vector<std::size_t> separators;
        for (std::size_t at = line.find(" | "); at != std::string::npos && separators.size() < 4;
             at = line.find(" | ", at + 3))
            separators.push_back(at);
        Entry entry;
        if (separators.size() < 4)
        {
            entry.message = line;
            return entry;
        }
        entry.category = trimmed(line.substr(separators[1] + 3, separators[2] - separators[1] - 3));
        entry.level = trimmed(line.substr(separators[2] + 3, separators[3] - separators[2] - 3));
        entry.message = line.substr(separators[3] + 3);
        if (!entry.message.empty() && entry.message.back() == '\n')
            entry.message.pop_back();
        return entry;
    }

    CoutCapture quietConsole;
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace Corvane::Testing
