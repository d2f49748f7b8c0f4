#include "basictools/xml_tools.h"

#include "basictools/CException.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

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
        if (in.eof())
            logLine(LogCategory::Description, LogLevel::Error, "Unexpected end of file while reading: ", path);
        else
            logLine(LogCategory::Description, LogLevel::Error, "Error reading: ", path);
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

// Where the element nesting first goes deeper than `limit`, or null. The parser descends once per open
// element, so a file of a few thousand start tags would exhaust the stack. Start tags open a level
// (unless self-closing) and end tags close one, as the parser sees them: comments, CDATA sections,
// processing instructions, declarations and quoted attribute values are skipped the way it skips them.
const char* nestingTooDeep(const std::string& text, std::size_t limit)
{
    const std::size_t n = text.size();
    const auto skipPast = [&](std::size_t from, const char* end) {
        const std::size_t at = text.find(end, from);
        return at == std::string::npos ? n : at + std::char_traits<char>::length(end);
    };
    const auto startsWith = [&](std::size_t at, const char* prefix) {
        return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
    };
    std::size_t depth = 0;
    std::size_t i = text.find('<');
    while (i < n)
    {
        const std::size_t start = i;
        if (startsWith(i, "<!--"))
            i = skipPast(i + 4, "-->");
        else if (startsWith(i, "<![CDATA["))
            i = skipPast(i + 9, "]]>");
        else if (startsWith(i, "<?"))
            i = skipPast(i + 2, "?>");
        else if (startsWith(i, "<!DOCTYPE") && i + 9 < n
                 && (text[i + 9] == ' ' || text[i + 9] == '\t' || text[i + 9] == '\n' || text[i + 9] == '\r'))
        {
            std::size_t brackets = 0;
            for (i += 9; i < n; ++i)
            {
                if (text[i] == '[')
                    ++brackets;
                else if (text[i] == ']' && brackets > 0)
                    --brackets;
                else if (text[i] == '>' && brackets == 0)
                    break;
            }
            ++i;
        }
        else if (startsWith(i, "<!"))
            i = skipPast(i + 2, ">");
        else if (startsWith(i, "</"))
        {
            if (depth > 0)
                --depth;
            i = skipPast(i + 2, ">");
        }
        else
        {
            // Only a quote after an attribute's "=" (blanks allowed between) starts a quoted value. Up to the
            // first blank the parser reads the element's name, and takes "=" and quotes there as part of it
            // (a "/" there is accepted only as the "/>" that ends the tag); a quote inside an attribute's
            // name is part of that name too.
            char quote = 0;
            bool inName = true;
            bool afterEquals = false;
            bool selfClosing = false;
            for (++i; i < n; ++i)
            {
                const char c = text[i];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                    inName = false;
                else if (inName && c != '>')
                    continue;
                else if (c == '=')
                    afterEquals = true;
                else if ((c == '"' || c == '\'') && afterEquals)
                {
                    quote = c;
                    afterEquals = false;
                }
                else if (c == '>')
                {
                    selfClosing = text[i - 1] == '/';
                    break;
                }
                else
                    afterEquals = false;
            }
            ++i;
            if (!selfClosing && ++depth > limit)
                return text.data() + start;
        }
        i = i < n ? text.find('<', i) : n;
    }
    return nullptr;
}

} // namespace

bool loadXml(const std::string& path, rapidxml::xml_document<char>& document, std::string& buffer,
             bool keepSpecialNodes)
{
    buffer = readFile(path);
    if (buffer.empty())
        return false;
    if (const char* where = nestingTooDeep(buffer, maxXmlDepth))
        throw CException("Failed to parse file: " + path + "\nwith message: \"elements nested too deeply\""
                             + "\nat location: " + errorExcerpt(buffer, where),
                         __FILE__, __LINE__);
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
