// Reading of the log configuration file and derivation of the output file name.
#include "basictools/CLog.h"
#include "basictools/StandardFolder.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <vector>

namespace Corvane {
namespace {

constexpr std::size_t maxLineLength = 255;

// Reads one line of at most 255 characters. A longer line is consumed up to its newline and reported
// through `tooLong` with its first 255 characters kept. Returns false at end of input with nothing read.
bool readBoundedLine(std::istream& in, std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    std::streambuf* buffer = in.rdbuf();
    bool readAny = false;
    for (;;)
    {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof())
        {
            in.setstate(std::ios::eofbit);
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
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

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

bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

struct Configuration
{
    std::map<std::string, LogLevel, std::less<>> categories;
    std::string outputFile;
    std::int32_t logRotate = 0;
    bool extendedFilename = true;
    bool logInRelease = false;
    bool logOutputColors = true;
    std::int32_t debugAll = 0;
};

void applyLine(Configuration& conf, const std::string& key, const std::string& value, bool verbose)
{
    std::ostream& out = std::cout;
    if (key == "OutputFile")
    {
        out << "## OutputFile : " << value << '\n';
        conf.outputFile = value;
    }
    else if (key == "ExtendedFilename")
    {
        out << "## ExtendedFilename : " << value << '\n';
        if (conf.logRotate == 0)
            conf.extendedFilename = cInteger(value) > 0;
    }
    else if (key == "LogRotate")
    {
        out << "## LogRotate : " << value << '\n';
        conf.logRotate = cInteger(value);
        if (conf.logRotate > 0)
            conf.extendedFilename = false;
    }
    else if (key == "LogInRelease")
    {
        out << "## LogInRelease : " << value << '\n';
        conf.logInRelease = cInteger(value) > 0;
    }
    else if (key == "LogOutputColors")
    {
        out << "## LogOutputColors : " << value << '\n';
        conf.logOutputColors = cInteger(value) > 0;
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
        conf.categories.emplace(key, threshold); // the first line for a category wins
    }
}

} // namespace

void CLog::configure(const std::string& confFile, bool verbose, bool reportMissing)
{
    std::lock_guard<std::mutex> lock(configMutex);
    applyConfiguration(confFile, std::string(), verbose, reportMissing);
}

void CLog::applyConfiguration(const std::string& confFile, const std::string& overrideOutputFile, bool verbose,
                              bool reportMissing)
{
    std::ostream& out = std::cout;
    if (confFile.empty())
    {
        out << "#### Log conf file empty." << '\n';
    }
    else
    {
        out << std::left;
        if (verbose)
            out << "## Config File : " << confFile << '\n';
        std::ifstream in(confFile, std::ios::in | std::ios::binary);
        if (!in.is_open())
        {
            if (reportMissing)
                out << "Conf file " << confFile << " not found." << '\n';
        }
        else
        {
            if (verbose)
                out << "###################### " << '\n'
                    << "## Log Conf parsing ## " << '\n'
                    << "###################### " << '\n';
            Configuration conf;
            std::string line;
            bool tooLong = false;
            while (readBoundedLine(in, line, tooLong))
            {
                std::string cleaned;
                cleaned.reserve(line.size());
                for (char c : line)
                    if (c != '\r' && c != '\n')
                        cleaned.push_back(c);
                if (cleaned.find_first_not_of(" \t") == std::string::npos)
                    continue;
                if (startsWith(cleaned, "//") || startsWith(cleaned, "#"))
                    continue;
                const std::vector<std::string> words = splitWords(cleaned);
                if (tooLong || words.size() != 2)
                {
                    if (!startsWith(words.front(), "PERF_"))
                        out << "## WARNING : this line is ignored as not well-formed " << cleaned << '\n';
                    continue;
                }
                if (startsWith(words[0], "PERF_"))
                    continue;
                applyLine(conf, words[0], words[1], verbose);
            }
            {
                std::lock_guard<std::mutex> state(stateMutex);
                closeOutputFileLocked();
                categories = std::move(conf.categories);
                outputFile_ = conf.outputFile;
                logRotate_ = conf.logRotate;
                extendedFilename_ = conf.extendedFilename;
                logInRelease_ = conf.logInRelease;
                logOutputColors_ = conf.logOutputColors;
            }
            if (verbose)
                out << "###################### " << '\n';
        }
    }
    if (!overrideOutputFile.empty())
    {
        std::lock_guard<std::mutex> state(stateMutex);
        outputFile_ = overrideOutputFile;
    }
    deriveAndOpenOutputFile(verbose);
}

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
    if (lastUnderscore == std::string::npos || text.size() < 5 || firstUnderscore >= text.size() - 5)
        return text;
    const std::string year = text.substr(lastUnderscore + 1);
    const std::string rest = text.substr(firstUnderscore, text.size() - 5 - firstUnderscore);
    return year + rest;
}

void CLog::deriveAndOpenOutputFile(bool verbose)
{
    std::ostream& out = std::cout;
    std::lock_guard<std::mutex> state(stateMutex);
    std::string name = outputFile_;
    if (!name.empty())
    {
        if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos)
        {
            std::string desktop;
            getStandardFolder(static_cast<int>(StandardFolder::Desktop), desktop);
            name = desktop + "/" + name;
        }
        if (logRotate_ <= 0)
        {
            if (extendedFilename_)
                name += "_" + timeStampText(std::chrono::system_clock::to_time_t(startTime_));
        }
        else
        {
            std::size_t insertAt = name.rfind('.');
            if (insertAt == std::string::npos || name.find_first_of("/\\", insertAt) != std::string::npos)
                insertAt = name.size();
            std::string indexFile = name;
            indexFile.insert(insertAt, "_N");
            long long index = 0;
            {
                std::ifstream in(indexFile);
                long long previous = 0;
                if (in.is_open() && (in >> previous))
                    index = ((previous % logRotate_) + 1) % logRotate_;
                if (index < 0)
                    index += logRotate_;
            }
            {
                std::ofstream indexOut(indexFile, std::ios::out | std::ios::trunc);
                indexOut << index;
            }
            name.insert(insertAt, "_" + std::to_string(index));
        }
        outputFile_ = name;
    }
    if (verbose)
        out << "## Final Output File : " << outputFile_ << '\n';
    if (!file.is_open())
        file.open(outputFile_, std::ios::in | std::ios::out | std::ios::trunc);
    if (file.is_open())
    {
        fileOpen_ = true;
        out << "#### Redirect stdout to file " << outputFile_ << '\n';
        out.flush();
        std::streambuf* previous = std::cout.rdbuf(file.rdbuf());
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
