// Reading of the log configuration file and derivation of the output file name.
#include "basictools/CLog.h"
#include "basictools/LogRotationIndex.h"
#include "basictools/StandardFolder.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <optional>
#include <vector>

namespace Corvane {
namespace {

// Bounds the line buffer, so a file without newlines cannot make it grow without end.
constexpr std::size_t maxLineLength = 255;

// Reads one line of at most 255 characters. A longer line is consumed up to its newline and reported
// through `tooLong` with its first 255 characters kept. Returns false at end of input with nothing read.
bool readBoundedLine(std::istream& in, std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    // Reading straight from the stream buffer bypasses the state of the istream, so end of input
    // has to be recorded by hand below.
    std::streambuf* buffer = in.rdbuf();
    bool readAny = false;
    for (;;)
    {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof())
        {
            in.setstate(std::ios::eofbit);
            // A last line without a newline still counts: this call returns true for it, and the
            // next one finds nothing and returns false.
            return readAny;
        }
        readAny = true;
        if (c == '\n')
            return true;
        if (line.size() < maxLineLength)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
}

// Splits at spaces and tabs. Runs of them, and those at either end, yield no empty words: " a   b
// " gives "a" and "b".
std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string current;
    for (char c : line)
    {
        if (c == ' ' || c == '\t')
        {
            if (!current.empty())
                words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it is filled
            // again.
            current.clear();
        }
        else
        {
            current.push_back(c);
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

// C integer conversion: optional sign and leading digits, 0 without digits; clamped to 32 bits.
std::int32_t cInteger(const std::string& text)
{
    errno = 0;
    // strtoll saturates at the limits of long long, so even a number too big for it ends in the
    // clamp below: "99999999999" gives 2147483647, while "12abc" gives 12.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// Unlike cInteger, this needs the whole text to be a number in range: "1x" is 1 there but 0 here.
std::int32_t strictInteger(const std::string& text)
{
    try
    {
        return boost::lexical_cast<std::int32_t>(text);
    }
    catch (const boost::bad_lexical_cast&)
    {
        return 0;
    }
}

// compare clips its range to the length of the text, so a text shorter than the prefix is simply
// unequal.
bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The settings being read, and the DebugAllFlag read so far (it applies to the category lines after it).
struct Configuration
{
    LogSettings settings;
    std::int32_t debugAll = 0;
};

// Stores one key and value. A key that matches none of the reserved names is taken as a category,
// so a misspelt setting ends up in the category map. For OutputFile the last line wins, for a
// category the first.
void applyLine(Configuration& conf, const std::string& key, const std::string& value, bool verbose)
{
    std::ostream& out = std::cout;
    if (key == "OutputFile")
    {
        out << "## OutputFile : " << value << '\n';
        conf.settings.outputFile = value;
    }
    else if (key == "ExtendedFilename")
    {
        out << "## ExtendedFilename : " << value << '\n';
        // A positive LogRotate beats the time stamp in either order: one read earlier blocks the
        // flag here, and one read later clears it below.
        if (conf.settings.logRotate == 0)
            conf.settings.extendedFilename = cInteger(value) > 0;
    }
    else if (key == "LogRotate")
    {
        out << "## LogRotate : " << value << '\n';
        conf.settings.logRotate = cInteger(value);
        if (conf.settings.logRotate > 0)
            conf.settings.extendedFilename = false;
    }
    else if (key == "LogInRelease")
    {
        out << "## LogInRelease : " << value << '\n';
        conf.settings.logInRelease = cInteger(value) > 0;
    }
    else if (key == "LogOutputColors")
    {
        out << "## LogOutputColors : " << value << '\n';
        conf.settings.logOutputColors = cInteger(value) > 0;
    }
    else if (key == "DebugAllFlag")
    {
        out << "## DebugAllFlag : " << value << '\n';
        conf.debugAll = strictInteger(value);
    }
    else
    {
        if (verbose)
            out << "## Category : " << std::setw(12) << key << " level : " << value << '\n';
        LogLevel threshold = LogLevel::Debug;
        // With DebugAllFlag above 0 the category gets Debug and its value is not even checked.
        // Otherwise "warning" gives Warning, while an unknown name, including "Warning" because
        // the match is exact, falls back to Error.
        if (conf.debugAll <= 0)
        {
            if (auto level = logLevelFromName(value))
            {
                threshold = *level;
            }
            else
            {
                out << "Log level " << value << " not existing." << '\n';
                threshold = LogLevel::Error;
            }
        }
        conf.settings.categories.emplace(key, threshold); // the first line for a category wins
    }
}

// Reads the lines of an open configuration file into a fresh configuration (which starts at the defaults).
LogSettings readLines(std::istream& in, bool verbose)
{
    Configuration conf;
    std::string line;
    bool tooLong = false;
    while (readBoundedLine(in, line, tooLong))
    {
        // The file is opened in binary mode, so a CRLF line still carries its carriage return.
        // Left in, it would join the second word, and "info" would no longer match a level.
        std::string cleaned;
        cleaned.reserve(line.size());
        for (char c : line)
            if (c != '\r' && c != '\n')
                cleaned.push_back(c);
        // Blank lines leave here, which guarantees that words.front() below has an element.
        if (cleaned.find_first_not_of(" \t") == std::string::npos)
            continue;
        // The markers count only in the first column; an indented one is treated as an ordinary
        // word.
        if (startsWith(cleaned, "//") || startsWith(cleaned, "#"))
            continue;
        const std::vector<std::string> words = splitWords(cleaned);
        // A line that was cut is refused even when it splits into two words, since its value may
        // be incomplete.
        if (tooLong || words.size() != 2)
        {
            // PERF_ lines are skipped whether well-formed or not; this test only spares them the
            // warning.
            if (!startsWith(words.front(), "PERF_"))
                std::cout << "## WARNING : this line is ignored as not well-formed " << cleaned << '\n';
            continue;
        }
        if (startsWith(words[0], "PERF_"))
            continue;
        applyLine(conf, words[0], words[1], verbose);
    }
    // A member of a local object is not moved implicitly on return; without std::move the category
    // map would be copied.
    return std::move(conf.settings);
}

} // namespace

// Returns no value when the file cannot be opened, and applyConfiguration then installs nothing,
// so the settings in force stay. A file that opens but is empty gives the plain LogSettings
// defaults instead.
std::optional<LogSettings> CLog::readConfigurationFile(const std::string& confFile, bool verbose,
                                                       bool reportMissing)
{
    std::ostream& out = std::cout;
    // The alignment sticks to std::cout: applyLine relies on it to pad category names on the right
    // with setw(12).
    out << std::left;
    if (verbose)
        out << "## Config File : " << confFile << '\n';
    std::ifstream in(confFile, std::ios::in | std::ios::binary);
    if (!in.is_open())
    {
        if (reportMissing)
            out << "Conf file " << confFile << " not found." << '\n';
        return std::nullopt;
    }
    if (verbose)
        out << "###################### " << '\n'
            << "## Log Conf parsing ## " << '\n'
            << "###################### " << '\n';
    return readLines(in, verbose);
}

// configMutex is held over the whole sequence, so two configurations cannot interleave. The steps
// take stateMutex themselves, one after the other, so the caller must not hold it.
void CLog::configure(const std::string& confFile, bool verbose, bool reportMissing)
{
    std::lock_guard<std::mutex> lock(configMutex);
    applyConfiguration(confFile, std::string(), verbose, reportMissing);
}

// Installs ready-made settings without reading a file. With both flags false, the first line
// printed on success is the one that already goes into the log file.
void CLog::configureWith(const LogSettings& settings)
{
    std::lock_guard<std::mutex> lock(configMutex);
    installSettings(settings);
    deriveAndOpenOutputFile(false, false);
}

void CLog::applyConfiguration(const std::string& confFile, const std::string& overrideOutputFile, bool verbose,
                              bool reportMissing)
{
    if (confFile.empty())
    {
        std::cout << "#### Log conf file empty." << '\n';
    }
    else if (std::optional<LogSettings> settings = readConfigurationFile(confFile, verbose, reportMissing))
    {
        installSettings(std::move(*settings));
        if (verbose)
            std::cout << "###################### " << '\n';
    }
    // Applied after the settings of the file so that it replaces their OutputFile. It then gets
    // the same desktop placement and the same stamp or index as a configured name.
    if (!overrideOutputFile.empty())
    {
        std::lock_guard<std::mutex> state(stateMutex);
        outputFile_ = overrideOutputFile;
    }
    deriveAndOpenOutputFile(verbose, true);
}

// The new settings replace the old ones whole; an output file that was open is closed first.
void CLog::installSettings(LogSettings settings)
{
    std::lock_guard<std::mutex> state(stateMutex);
    // openOutputFileLocked opens a file only when none is held, so without this step the output
    // would stay in the old one.
    closeOutputFileLocked();
    categories = std::move(settings.categories);
    outputFile_ = std::move(settings.outputFile);
    logRotate_ = settings.logRotate;
    extendedFilename_ = settings.extendedFilename;
    logInRelease_ = settings.logInRelease;
    logOutputColors_ = settings.logOutputColors;
}

// Turns the ctime form into one that sorts by year and has no spaces or colons: "Ddd Mmm dd
// hh:mm:ss yyyy" becomes "yyyy_Mmm_dd_hh-mm-ss". The weekday before the first underscore is
// dropped. Empty when the time cannot be converted.
std::string CLog::timeStampText(std::time_t when)
{
    char buffer[64] = {};
    if (::ctime_r(&when, buffer) == nullptr)
        return std::string();
    std::string text(buffer);
    for (char& c : text)
    {
        if (c == ' ')
            c = '_';
        else if (c == ':')
            c = '-';
    }
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    const std::size_t lastUnderscore = text.rfind('_');
    const std::size_t firstUnderscore = text.find('_');
    // A text without the expected separators is returned as it is; this also keeps the unsigned
    // length of the second substr from wrapping below zero.
    if (lastUnderscore == std::string::npos || text.size() < 5 || firstUnderscore >= text.size() - 5)
        return text;
    const std::string year = text.substr(lastUnderscore + 1);
    // The 5 is the underscore and four-digit year at the end: for 24 characters with the first
    // underscore at 3, 16 characters from there are kept.
    const std::string rest = text.substr(firstUnderscore, text.size() - 5 - firstUnderscore);
    return year + rest;
}

// `outputFile_` placed on the desktop when it is a bare name, then time-stamped or rotated.
std::string CLog::derivedOutputNameLocked() const
{
    std::string name = outputFile_;
    if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos)
    {
        std::string desktop;
        getStandardFolder(static_cast<int>(StandardFolder::Desktop), desktop);
        name = desktop + "/" + name;
    }
    if (logRotate_ <= 0)
    {
        // The stamp goes after the extension, so "run.log" becomes "run.log_" followed by the
        // time. It uses startTime_, not the moment of this call.
        if (extendedFilename_)
            name += "_" + timeStampText(std::chrono::system_clock::to_time_t(startTime_));
        return name;
    }
    // Only a dot in the last path element marks an extension: "/a/run.log" gives "/a/run_N.log",
    // but in "/a.b/run" the dot belongs to a folder, so the result is "/a.b/run_N".
    std::size_t insertAt = name.rfind('.');
    if (insertAt == std::string::npos || name.find_first_of("/\\", insertAt) != std::string::npos)
        insertAt = name.size();
    std::string indexFile = name;
    indexFile.insert(insertAt, "_N");
    // This advances the index stored on disk although the method is const, so calling it twice for
    // one opening would skip a file.
    name.insert(insertAt, "_" + std::to_string(nextLogRotationIndex(indexFile, logRotate_)));
    return name;
}

// Overwrites the configured name with the derived one, which the messages and the open call then
// use. An empty name stays empty and no file is opened for it.
void CLog::deriveAndOpenOutputFile(bool verbose, bool onConsole)
{
    std::lock_guard<std::mutex> state(stateMutex);
    if (!outputFile_.empty())
        outputFile_ = derivedOutputNameLocked();
    if (verbose)
        std::cout << "## Final Output File : " << outputFile_ << '\n';
    openOutputFileLocked(verbose, onConsole);
}

// Opens the output file (unless it is still open) and sends the standard output into it. Off the console
// (`onConsole` false) nothing is printed before the standard output has been redirected.
void CLog::openOutputFileLocked(bool verbose, bool onConsole)
{
    std::ostream& out = std::cout;
    if (file == nullptr)
        file = LogFileBuffer::open(outputFile_, fileSizeLimit);
    if (file != nullptr)
    {
        fileOpen_ = true;
        if (onConsole)
            out << "#### Redirect stdout to file " << outputFile_ << '\n';
        // Text still pending must reach the old destination before the buffer is exchanged.
        out.flush();
        std::streambuf* previous = std::cout.rdbuf(file.get());
        // Only the first buffer replaced is remembered; a later call must not overwrite it with
        // the log's own buffer.
        if (savedCoutBuffer == nullptr)
            savedCoutBuffer = previous;
        std::cout.clear();
        std::cout << "#### Stdout redirected to file " << outputFile_ << '\n';
        std::cout.flush();
    }
    else if (verbose)
    {
        out << "#### Output file not open (" << outputFile_ << ")" << '\n';
    }
}

} // namespace Corvane
