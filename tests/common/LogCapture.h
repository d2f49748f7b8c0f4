#pragma once

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogSink.h"
#include "tests/common/CoutCapture.h"
#include "tests/common/TempFolder.h"

#include <mutex>
#include <string>
#include <vector>

namespace Corvane::Testing {

// Turns the process-wide log on for the given categories (all levels) and collects every written line.
// The console output the log produces is swallowed; the log singleton is destroyed at the end.
class LogCapture : public LogSink
{
public:
    explicit LogCapture(const std::vector<std::string>& categories)
    {
        std::string conf = "LogInRelease 1\nLogOutputColors 0\n";
        for (const std::string& category : categories)
            conf += category + " debug\n";
        const std::string path = folder.write("log.conf", conf);
        CLog& log = CSingleton<CLog>::getInstance();
        {
            CoutCapture quiet;
            log.configure(path, false, false);
        }
        log.setSink(this);
    }
    ~LogCapture() override
    {
        CSingleton<CLog>::getInstance().setSink(nullptr);
        CSingleton<CLog>::destroyInstance();
    }

    void onLogLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }

    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    // Whether some line's message (the text after the header) contains `text`.
    bool contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    CoutCapture quietConsole;
    TempFolder folder;
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace Corvane::Testing
