#include "tests/scanner/ScannerTestSupport.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <stdexcept>

namespace ScannerTest {
namespace fs = boost::filesystem;

TempFolder::TempFolder() : root(fs::temp_directory_path() / fs::unique_path("scanner-test-%%%%-%%%%-%%%%-%%%%"))
{
    fs::create_directories(root);
}

TempFolder::~TempFolder()
{
    boost::system::error_code error;
    fs::remove_all(root, error);
}

std::string TempFolder::write(const std::string& relative, const std::string& content) const
{
    const fs::path file = root / relative;
    fs::create_directories(file.parent_path());
    fs::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

std::string TempFolder::bundle(const std::string& relative, const std::string& plist) const
{
    write(relative + "/Contents/Info.plist", plist);
    return at(relative);
}

std::string TempFolder::bundleWithVersions(const std::string& relative, const std::string& bundleVersion,
                                           const std::string& shortVersion) const
{
    std::string entries = "<key>CFBundleName</key><string>App</string>\n";
    if (!bundleVersion.empty())
        entries += "<key>CFBundleVersion</key><string>" + bundleVersion + "</string>\n";
    if (!shortVersion.empty())
        entries += "<key>CFBundleShortVersionString</key><string>" + shortVersion + "</string>\n";
    return bundle(relative, plistDocument(entries));
}

ScopedHome::ScopedHome(const std::string& value)
{
    if (const char* old = std::getenv("HOME"))
        saved = old;
    ::setenv("HOME", value.c_str(), 1);
}

ScopedHome::~ScopedHome()
{
    if (saved)
        ::setenv("HOME", saved->c_str(), 1);
    else
        ::unsetenv("HOME");
}

std::string plistDocument(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
        + entries + "</dict>\n</plist>\n";
}

CapturedLog::CapturedLog()
{
    TempFolder folder;
    const std::string conf = folder.write("log.conf", "LogInRelease 1\nLogOutputColors 0\nupdate_manager debug\n"
                                                      "timing debug\ndescription debug\n");
    auto& log = Corvane::CSingleton<Corvane::CLog>::getInstance();
    log.configure(conf, false, false);
    log.setSink(this);
}

CapturedLog::~CapturedLog() { Corvane::CSingleton<Corvane::CLog>::getInstance().setSink(nullptr); }

void CapturedLog::onLogLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
}

namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "| elapsed | Tthread | category | level | message\n"
CapturedLog::Entry parse(const std::string& line)
{
    std::vector<std::size_t> separators;
    for (std::size_t at = line.find(" | "); at != std::string::npos && separators.size() < 4;
         at = line.find(" | ", at + 3))
        separators.push_back(at);
    CapturedLog::Entry entry;
    if (separators.size() < 4)
    {
        entry.message = line;
        return entry;
    }
    entry.category = trimmed(line.substr(separators[1] + 3, separators[2] - separators[1] - 3));
    entry.level = trimmed(line.substr(separators[2] + 3, separators[3] - separators[2] - 3));
    std::string message = line.substr(separators[3] + 3);
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    entry.message = message;
    return entry;
}

} // namespace

std::vector<CapturedLog::Entry> CapturedLog::entries() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Entry> result;
    for (const auto& line : lines)
        result.push_back(parse(line));
    return result;
}

std::size_t CapturedLog::count(const std::string& category, Corvane::LogLevel level,
                               const std::string& message) const
{
    std::size_t n = 0;
    for (const auto& entry : entries())
        if (entry.category == category && entry.level == Corvane::logLevelName(level) && entry.message == message)
            ++n;
    return n;
}

std::vector<std::string> CapturedLog::messages(const std::string& category, Corvane::LogLevel level) const
{
    std::vector<std::string> result;
    for (const auto& entry : entries())
        if (entry.category == category && entry.level == Corvane::logLevelName(level))
            result.push_back(entry.message);
    return result;
}

void CapturedLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
}

} // namespace ScannerTest
