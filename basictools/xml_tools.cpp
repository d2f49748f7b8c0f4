#include "xml_tools.h"

#include "CException.h"
#include "CLog.h"
#include "CSingleton.h"

#include <sys/stat.h>

#include <fstream>

namespace Corvane {

std::string readFile(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::string();
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return std::string();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (!in || end < 0 || static_cast<std::uint64_t>(end) > maxReadFileSize)
        return std::string();
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(end), '\0');
    in.read(bytes.data(), end);
    if (in.gcount() < end)
    {
        CLog& log = CSingleton<CLog>::getInstance();
        if (in.eof())
            log.log("description", LogLevel::Error, "Unexpected end of file while reading: " + path);
        else
            log.log("description", LogLevel::Error, "Error reading: " + path);
    }
    return bytes;
}

namespace {

// The input at the error position up to and including the first ">", stopping before a newline or a
// zero byte, at most 100 characters, never past the end of the buffer.
std::string errorExcerpt(const std::string& buffer, const char* where)
{
    const char* begin = buffer.data();
    const char* end = begin + buffer.size();
    if (where == nullptr || where < begin || where >= end)
        return std::string();
    std::string excerpt;
    for (const char* p = where; p < end && excerpt.size() < 100; ++p)
    {
        if (*p == '\n' || *p == '\0')
            break;
        excerpt.push_back(*p);
        if (*p == '>')
            break;
    }
    return excerpt;
}

} // namespace

bool loadXml(const std::string& path, rapidxml::xml_document<char>& document, std::string& buffer,
             bool keepSpecialNodes)
{
    buffer = readFile(path);
    if (buffer.empty())
        return false;
    try
    {
        document.clear();
        if (keepSpecialNodes)
            document.parse<rapidxml::parse_doctype_node | rapidxml::parse_pi_nodes>(buffer.data());
        else
            document.parse<rapidxml::parse_default>(buffer.data());
    }
    catch (const rapidxml::parse_error& e)
    {
        // Text nodes may have been decoded in place, but the error position and what follows it are
        // still the file's own bytes.
        throw CException("Failed to parse file: " + path + "\nwith message: \"" + e.what() + "\"\nat location: "
                             + errorExcerpt(buffer, e.where<char>()),
                         __FILE__, __LINE__);
    }
    return true;
}

} // namespace Corvane
