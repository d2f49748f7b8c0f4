/*
 * Checks the logger from its silent defaults through thresholds and line format to console, file
 * and many threads at once. A typical test writes a small configuration file, configures its own
 * CLog with it, logs, and compares what reached std::cout, the output file or an attached sink.
 * Order of lifetime matters: a log with an output file takes over std::cout and gives it back when
 * destroyed, so the CoutCapture is created before the log and outlives it. A sink is detached
 * before it or the log goes away.
 */
#include "basictools/CLog.h"
#include "basictools/LogSink.h"
#include "basictools/ThreadIdentity.h"
#include "platform/PlatformService.h"
#include "platform/ThreadService.h"
#include "tests/common/CoutCapture.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace Corvane;
using Corvane::Testing::CoutCapture;
using Corvane::Testing::TempFolder;

namespace {

// Lines may arrive from several threads, so adding one takes the mutex. Tests read `lines` without
// it, which is sound once the writing threads have been joined.
struct CollectingSink : LogSink
{
    std::mutex mutex;
    std::vector<std::string> lines;
    void onLogLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
};

// Configures `log` from the given file text, swallowing what configure prints, and returns that output.
std::string configureFrom(CLog& log, const TempFolder& folder, const std::string& text, bool verbose = false)
{
    const std::string path = folder.write("log.conf", text);
    // This capture ends with the function, so a capture opened later by the test starts without
    // the output of configure.
    CoutCapture capture;
    log.configure(path, verbose, true);
    return capture.text();
}

std::ostringstream message(const std::string& text)
{
    std::ostringstream s;
    s << text;
    return s;
}

// Loops over these compare the numeric value: a threshold of info lets 1 and above pass, warning 3
// and above.
const LogLevel allLevels[] = {LogLevel::Debug,   LogLevel::Info,   LogLevel::Notice, LogLevel::Warning,
                              LogLevel::Error,   LogLevel::Except, LogLevel::Assert};

} // namespace

TEST(LogDefaults, SilentForEveryCategoryAndLevelWithoutInsertingAnything)
{
    CLog log;
    for (const char* category : {"update_manager", "download", "install", "web", "init", "x"})
        for (LogLevel level : allLevels)
            EXPECT_FALSE(log.isEnabled(category, level)) << category;
    // Asking about 6 categories at 7 levels must leave no trace while the log is silent. Once
    // output is on, asking does add the category, as the threshold test shows.
    EXPECT_TRUE(log.categoriesSnapshot().empty());
    EXPECT_FALSE(log.fileOpen());
    EXPECT_FALSE(log.logInRelease());
    EXPECT_TRUE(log.logOutputColors());
    EXPECT_TRUE(log.extendedFilename());
}

TEST(LogDefaults, SinkSeesNothingWhileSilent)
{
    CLog log;
    CollectingSink sink;
    log.setSink(&sink);
    CoutCapture console;
    // Even the highest level in `allLevels` is held back by default.
    log.log("web", LogLevel::Assert, "never");
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(console.text(), "");
    // The sink is declared after the log and so is destroyed first; detaching keeps the log from
    // holding a dangling pointer.
    log.setSink(nullptr);
}

TEST(LogThresholds, UnnamedCategoryPassesWarningAndAboveOnceConsoleIsOn)
{
    TempFolder folder;
    CLog log;
    // "web" is left out of the configuration on purpose, to meet the default threshold, while
    // "download" gets its own.
    configureFrom(log, folder, "LogInRelease 1\ndownload info\n");
    for (LogLevel level : allLevels)
        EXPECT_EQ(log.isEnabled("web", level), static_cast<int>(level) >= 3) << static_cast<int>(level);
    // The questions above have entered "web" with the default; at() would throw if they had not.
    EXPECT_EQ(log.categoriesSnapshot().at("web"), LogLevel::Warning);
    for (LogLevel level : allLevels)
        EXPECT_EQ(log.isEnabled("download", level), static_cast<int>(level) >= 1);
    // Category names are exact and case-sensitive.
    EXPECT_FALSE(log.isEnabled("Download", LogLevel::Info));
}

TEST(LogFormat, HeaderFieldsArePaddedOnTheRightAndNeverCut)
{
    // A fixed thread id makes that column of the header predictable.
    struct FixedThread : Platform::ThreadService
    {
        std::uint64_t currentThreadId() override { return 48213; }
        bool setCurrentThreadName(const std::string&) override { return true; }
    } fixed;
    Platform::ScopedService<Platform::ThreadService> scoped(fixed);
    CLog log;
    const std::string line = log.formatLine("update_manager", LogLevel::Info, message(" Initialize UpdateManager"));
    std::smatch m;
    // "update_manager" has 14 characters, more than its column, and must appear whole, while
    // "info" is padded to the 7 of "warning". The second space before "Initialize" belongs to the
    // message.
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\| (\d+) +\| T48213 \| update_manager \| info    \|  Initialize UpdateManager\n)")))
        << line;
    // The opening "| " takes positions 0 and 1 and the padded number 2 to 10, which puts the next
    // separator at 11.
    EXPECT_EQ(line.find(" | T"), 11u) << "elapsed field is at least 9 wide";

    const std::string shortLine = log.formatLine("web", LogLevel::Warning, message("x"));
    // "web" is filled up to 11 characters, and one more space stands before the bar.
    EXPECT_NE(shortLine.find(" | web         | warning | x\n"), std::string::npos) << shortLine;
    const std::string longLevel = log.formatLine("web", LogLevel::Assert, message(""));
    EXPECT_NE(longLevel.find(" | assert  | \n"), std::string::npos) << longLevel;
}

TEST(LogFormat, ThreadColumnIsTheCallingThreadsSystemId)
{
    CLog log;
    std::string line;
    std::uint64_t id = 0;
    // The id and the line are both taken inside the worker, so the column must name the thread
    // that formats, not the one that made the log.
    std::thread worker([&] {
        id = getCurrentThreadId();
        line = log.formatLine("web", LogLevel::Error, message("m"));
    });
    worker.join();
    // The space after the id keeps a longer id that starts with the same digits from matching.
    EXPECT_NE(line.find("| T" + std::to_string(id) + " "), std::string::npos) << line;
    EXPECT_NE(id, getCurrentThreadId());
}

TEST(LogConsole, ColoursWrapWarningAndErrorLinesAndResetFollowsEveryLine)
{
    TempFolder folder;
    CLog log;
    configureFrom(log, folder, "LogInRelease 1\nweb debug\n");
    // Colour does not simply grow with the level: Except gets no prefix, although Error does.
    struct Case
    {
        LogLevel level;
        const char* prefix;
    } cases[] = {{LogLevel::Warning, "\033[1;33m"}, {LogLevel::Error, "\033[1;31m"}, {LogLevel::Info, ""},
                 {LogLevel::Except, ""},            {LogLevel::Debug, ""}};
    for (const Case& c : cases)
    {
        CoutCapture console;
        log.log("web", c.level, "hello");
        const std::string out = console.text();
        // With the expected prefix cut off, the first escape character left must be that of the
        // reset.
        const std::string line = out.substr(std::string(c.prefix).size());
        EXPECT_EQ(out.compare(0, std::string(c.prefix).size(), c.prefix), 0) << out;
        // The reset is 4 bytes long and follows the newline, so the output ends with it, not with
        // the line break.
        EXPECT_EQ(out.substr(out.size() - 4), "\033[0m");
        EXPECT_NE(line.find("| hello\n"), std::string::npos);
        EXPECT_EQ(line.find('\033'), line.size() - 4) << "only the reset after the line";
    }
}

TEST(LogConsole, NoEscapeCodesWhenColoursAreOff)
{
    TempFolder folder;
    CLog log;
    configureFrom(log, folder, "LogInRelease 1\nLogOutputColors 0\nweb debug\n");
    CoutCapture console;
    log.log("web", LogLevel::Error, "plain");
    // This rules out the reset as well as the colour prefix.
    EXPECT_EQ(console.text().find('\033'), std::string::npos);
    EXPECT_NE(console.text().find("| plain\n"), std::string::npos);
}

TEST(LogFile, LinesGoToTheFileWithoutColoursAndStdoutIsGivenBackAtDestruction)
{
    TempFolder folder;
    const std::string target = folder.file("out.log");
    // Stands outside the block so that it is the buffer the log finds and later gives back;
    // "after" must then arrive here.
    CoutCapture console;
    {
        CLog log;
        // Colours are asked for here, yet the file must hold no escape character. With
        // ExtendedFilename 0 the file gets exactly the configured name.
        const std::string conf =
            folder.write("log.conf", "OutputFile " + target + "\nExtendedFilename 0\nLogOutputColors 1\nweb debug\n");
        log.configure(conf, false, false);
        ASSERT_TRUE(log.fileOpen());
        EXPECT_EQ(log.outputFile(), target);
        log.log("web", LogLevel::Error, "into the file");
        // The whole of std::cout is redirected, so text that does not come from the logger lands
        // in the file too.
        std::cout << "plain stdout text" << std::endl;
    }
    std::cout << "after" << std::flush;
    const std::string file = Corvane::Testing::readWholeFile(target);
    // There are two notices: this one is the file's, and "Redirect stdout to file" goes to the old
    // output before the switch.
    EXPECT_NE(file.find("#### Stdout redirected to file " + target + "\n"), std::string::npos);
    EXPECT_NE(file.find("| into the file\n"), std::string::npos);
    EXPECT_NE(file.find("plain stdout text"), std::string::npos);
    EXPECT_EQ(file.find('\033'), std::string::npos);
    EXPECT_EQ(file.find("after"), std::string::npos);
    EXPECT_NE(console.text().find("#### Redirect stdout to file " + target + "\n"), std::string::npos);
    EXPECT_EQ(console.text().find("Stdout redirected"), std::string::npos);
    EXPECT_EQ(console.text().substr(console.text().size() - 5), "after");
}

TEST(LogFile, ReconfiguringClosesTheOldFileAndKeepsStdoutUsable)
{
    TempFolder folder;
    const std::string first = folder.file("first.log");
    const std::string second = folder.file("second.log");
    CoutCapture console;
    CLog log;
    log.configure(folder.write("a.conf", "OutputFile " + first + "\nExtendedFilename 0\n"), false, false);
    // The second configure has to let go of the first file before it takes std::cout over again.
    log.configure(folder.write("b.conf", "OutputFile " + second + "\nExtendedFilename 0\nweb info\n"), false, false);
    log.log("web", LogLevel::Info, "second line");
    // The log is still alive here, so a line must have reached the file by the time log() returns.
    EXPECT_NE(Corvane::Testing::readWholeFile(second).find("| second line"), std::string::npos);
    EXPECT_EQ(Corvane::Testing::readWholeFile(first).find("second line"), std::string::npos);
    // A stream left in a failed state would silently drop all later output.
    EXPECT_FALSE(std::cout.fail());
}

TEST(LogConcurrency, LinesStayWholeAndCategoryInsertionIsSafeAcrossThreads)
{
    TempFolder folder;
    const std::string target = folder.file("threads.log");
    // Declared before the log's block, so the sink outlives the log and can be read after it.
    CollectingSink sink;
    CoutCapture console;
    {
        CLog log;
        log.configure(folder.write("log.conf", "OutputFile " + target + "\nExtendedFilename 0\n"), false, false);
        log.setSink(&sink);
        constexpr int threads = 8;
        constexpr int lines = 400;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&log, t] {
                // Being constexpr, `lines` can be used here without being captured.
                for (int i = 0; i < lines; ++i)
                {
                    // The thread number keeps the names of different threads apart, so 8 threads
                    // insert 50 categories each while the others read and write. Each name comes
                    // back 8 times in 400 lines, which mixes lookups with insertions.
                    const std::string category = "cat" + std::to_string(t) + "_" + std::to_string(i % 50);
                    // The configuration names no category, so each has the default threshold of
                    // warning, and error passes.
                    if (log.isEnabled(category, LogLevel::Error))
                    {
                        std::ostringstream s;
                        // The long tail makes it likelier that lines written at the same time
                        // would show up mixed.
                        s << "thread " << t << " line " << i << " " << std::string(100, 'x');
                        log.write(category, LogLevel::Error, s);
                    }
                }
            });
        for (std::thread& w : workers)
            w.join();
        // 8 threads with 50 names each give 400 entries; a lost or doubled insertion would change
        // the number.
        EXPECT_EQ(log.categoriesSnapshot().size(), static_cast<std::size_t>(threads * 50));
        log.setSink(nullptr);
    }
    // Read after the joins, when no thread adds lines any more.
    EXPECT_EQ(sink.lines.size(), 8u * 400u);
    std::istringstream file(Corvane::Testing::readWholeFile(target));
    std::string line;
    int count = 0;
    const std::regex shape(R"(\| \d+ +\| T\d+ +\| cat\d_\d+ +\| error   \| thread \d line \d+ x{100})");
    while (std::getline(file, line))
    {
        // The logger's own notices in the file start with "####" and do not have the shape of a
        // log line.
        if (line.rfind("####", 0) == 0)
            continue;
        // regex_match needs the whole line to fit, so a piece of another thread's line anywhere in
        // it fails.
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        ++count;
    }
    // The shape alone would not notice lines that are missing; the count of 3200 does.
    EXPECT_EQ(count, 8 * 400);
}
