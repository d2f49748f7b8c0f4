/*
 * Turns release notes into a local HTML page and returns its URL, and offers a separate check for
 * UTF-8. The name parts are checked before a path is built; then the folder is made if needed, and
 * the style block and the notes with straightened quotes are written. The encoding of the notes is
 * not checked on this path: AddResourceServerInfo calls IsValidUtf8 before it asks for the page.
 */
#include "updatemanager/src/net/ReleaseNotesFile.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

#include <Poco/URI.h>

#include <boost/filesystem.hpp>

#include <fstream>

namespace Corvane::UpdateManager {

namespace {

constexpr std::string_view category = LogCategory::Description;

constexpr char styleBlock[] =
    "<style type=\"text/css\"> \nh1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \n"
    "li{font-size:18px;} \nh3{font-size:20px;}\nhtml{background-color:#f7f7f7;}\np{font-size:18px;}\n</style>";
// sizeof counts the closing null character, hence the minus one.
static_assert(sizeof(styleBlock) - 1 == 196, "the style block has 196 characters");

// Both parts are joined into one file name, so a separator in either would move the file
// elsewhere: type "app" with id "../x" would give "app_../x.html".
bool isUnsafeNamePart(const std::string& part)
{
    return part == "." || part == ".." || part.find_first_of("/\\") != std::string::npos;
}

// Replaces the curly quotation marks U+201C, U+201D by '"' and U+2018, U+2019 by '\'' in UTF-8 text.
std::string straightenQuotes(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Each of these marks takes three bytes, so E2 80 9C shrinks to a single '"'. Other
        // characters that begin with E2 80 are copied byte by byte.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80)
        {
            const unsigned char last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0x9C || last == 0x9D || last == 0x98 || last == 0x99)
            {
                result += (last == 0x9C || last == 0x9D) ? '"' : '\'';
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

} // namespace

bool IsValidUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned int codePoint = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        // C0 and C1 could only begin overlong forms, so the two-byte leads start at C2.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            extra = 1;
            codePoint = lead & 0x1Fu;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            codePoint = lead & 0x0Fu;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            codePoint = lead & 0x07u;
        }
        else
        {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its bytes are read: for E2
        // 82 alone, 0 + 2 >= 2.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            // Each following byte adds six bits: E2 82 AC gives 2, then 130, then 8364, which is
            // U+20AC.
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // E0 80 80 decodes to 0 and is overlong; ED A0 80 decodes to U+D800, a surrogate.
        if ((extra == 2 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
            (extra == 3 && (codePoint < 0x10000 || codePoint > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string WriteReleaseNotesFile(const std::string& resourcesFolder, const std::string& type, const std::string& id,
                                  const std::string& notes)
{
    if (isUnsafeNamePart(type) || isUnsafeNamePart(id))
    {
        logLine(category, LogLevel::Error, "AddResourceServerInfo", "Release notes not written, unsafe file name: ",
                type, "_", id, ".html");
        return std::string();
    }
    // `resourcesFolder` must end in a separator for "temp" to lie inside it.
    const std::string tempFolder = resourcesFolder + "temp";
    try
    {
        namespace fs = boost::filesystem;
        const fs::path folder(tempFolder);
        // create_directory makes one level only, so a missing parent ends the call here, without a
        // log line.
        if (!fs::exists(folder.parent_path()))
            return std::string();
        if (!fs::exists(folder))
            fs::create_directory(folder);
        const fs::path file = folder / (type + "_" + id + ".html");
        std::ofstream out(file.string(), std::ios::out | std::ios::trunc);
        if (!out)
            return std::string();
        out << styleBlock << "\n\n" << straightenQuotes(notes);
        // Closing flushes the buffered text, so that a full disk shows in the stream's state
        // before the URL is returned.
        out.close();
        if (!out)
        {
            // A page cut short is not shown.
            boost::system::error_code ignored;
            fs::remove(file, ignored);
            logLine(category, LogLevel::Error, "Release notes not written: ", file.string(), " cannot be written");
            return std::string();
        }
        std::string url;
        // A space in the path becomes %20, while the slashes stay.
        Poco::URI::encode("file://" + fs::absolute(file).string(), "", url);
        return url;
    }
    catch (const boost::filesystem::filesystem_error& error)
    {
        logLine(category, LogLevel::Error, "AddResourceServerInfo", error.what(), "\n[LOG] ## ", "dest_dir", " = ",
                tempFolder);
        return std::string();
    }
}

} // namespace Corvane::UpdateManager
