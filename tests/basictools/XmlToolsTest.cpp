/*
 * Checks how files are read and parsed as XML, from the raw bytes up to string lookups in a
 * property list. The three layers report trouble differently: readFile returns an empty string,
 * loadXml returns false for an empty or missing file and throws CException for malformed text, and
 * PlistDictionary::load returns false in both cases. Each test writes its input into a temporary
 * folder, so the real file path is part of what is checked, including in error messages.
 */
#include "basictools/CException.h"
#include "basictools/PlistDictionary.h"
#include "basictools/xml_tools.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

using namespace Corvane;
using Corvane::Testing::TempFolder;

TEST(ReadFile, WholeFileOrNothing)
{
    TempFolder folder;
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // All 5 bytes must come back.
    const std::string binary("a\0b\xff\n", 5);
    EXPECT_EQ(readFile(folder.write("bin", binary)), binary);
    EXPECT_EQ(readFile(folder.write("empty", "")), "");
    // A missing file and an empty one give the same result, so callers cannot tell them apart by
    // it.
    EXPECT_EQ(readFile(folder.file("missing")), "");
    EXPECT_EQ(readFile(folder.path().string()), "") << "a folder is not a file";
}

namespace {

// Parses `content` and returns the CException text, or "" when it parsed.
std::string parseError(const TempFolder& folder, const std::string& content, bool keepSpecial = false)
{
    const std::string path = folder.write("doc.xml", content);
    rapidxml::xml_document<char> document;
    // rapidxml parses in place and its nodes point into this text, so the buffer must live as long
    // as the document is read.
    std::string buffer;
    try
    {
        // False would mean an empty or missing file, which no caller of this helper expects, so it
        // fails the test instead of passing as parsed.
        EXPECT_TRUE(loadXml(path, document, buffer, keepSpecial));
    }
    catch (const CException& e)
    {
        return e.what();
    }
    return "";
}

// The exception's text ends with the place of the throw in brackets, which changes with the
// source. Cutting at the last bracket leaves the stable part; without a bracket the text stays
// whole.
std::string withoutThrowSite(const std::string& text) { return text.substr(0, text.rfind('(')); }

} // namespace

// The excerpt starts where parsing stopped and ends at the line's end or after 100 characters: the
// 200 letters q are cut to 100, and "1\n/>" gives just 1. It is empty when the text ran out. In
// "<a><b></a>" the closing name is not compared, so it closes b and a is still open at the end.
TEST(LoadXml, ParseErrorMessageAndExcerpt)
{
    TempFolder folder;
    const std::string path = folder.file("doc.xml");
    const std::string prefix = "Failed to parse file: " + path + "\nwith message: \"";
    struct
    {
        std::string content;
        std::string message;
        std::string excerpt;
    } cases[] = {
        {"<plist", "expected >", ""},
        {"<a><b></a>", "unexpected end of data", ""},
        {"<a>\n<b x=1/>\n</a>", "expected ' or \"", "1/>"},
        {"junk<a/>", "expected <", "junk<a/>"},
        {"<a>\n<!-- open comment " + std::string(300, 'z'), "unexpected end of data", ""},
        {"<a x=" + std::string(200, 'q') + ">", "expected ' or \"", std::string(100, 'q')},
        {"<a x=1\n/>", "expected ' or \"", "1"},
        {"<a></b\nrest>", "expected >", "rest>"},
    };
    for (const auto& c : cases)
    {
        const std::string error = parseError(folder, c.content);
        EXPECT_EQ(withoutThrowSite(error), prefix + c.message + "\"\nat location: " + c.excerpt) << c.content;
    }
}

TEST(LoadXml, EmptyOrMissingFileIsFalseWithoutThrowing)
{
    TempFolder folder;
    rapidxml::xml_document<char> document;
    std::string buffer;
    EXPECT_FALSE(loadXml(folder.file("missing.xml"), document, buffer, false));
    EXPECT_FALSE(loadXml(folder.write("empty.xml", ""), document, buffer, false));
}

// The byte order mark must be skipped in both modes. The XML declaration is a node type of its
// own, so the count of processing instructions is 1 for the pi node alone.
TEST(LoadXml, ByteOrderMarkAndSpecialNodes)
{
    TempFolder folder;
    const std::string content =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"x\" \"y\"><?pi data?><plist><dict/></plist>";
    const std::string path = folder.write("doc.xml", content);
    for (bool keep : {false, true})
    {
        rapidxml::xml_document<char> document;
        std::string buffer;
        ASSERT_TRUE(loadXml(path, document, buffer, keep));
        int doctype = 0;
        int pi = 0;
        for (auto* node = document.first_node(); node; node = node->next_sibling())
        {
            doctype += node->type() == rapidxml::node_doctype;
            pi += node->type() == rapidxml::node_pi;
        }
        EXPECT_EQ(doctype, keep ? 1 : 0);
        EXPECT_EQ(pi, keep ? 1 : 0);
        ASSERT_NE(document.first_node("plist"), nullptr);
    }
}

// Only a string element directly after its key counts. Number is followed by an integer and Last
// by nothing, so both give the default, while Empty gives an empty string. The first
// CFBundleVersion wins, and keys of a second dict are not seen.
TEST(PlistDictionary, StringValuesByKey)
{
    TempFolder folder;
    const std::string path = folder.write("Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleVersion</key>
  <string>1.2.3</string>
  <key>Number</key>
  <integer>4</integer>
  <key>Escaped</key>
  <string>a &amp; b</string>
  <key>Empty</key>
  <string></string>
  <key>CFBundleVersion</key>
  <string>second</string>
  <key>Last</key>
</dict>
<dict><key>Other</key><string>ignored</string></dict>
</plist>)");
    PlistDictionary plist;
    ASSERT_TRUE(plist.load(path));
    struct
    {
        const char* key;
        const char* expected;
    } cases[] = {{"CFBundleVersion", "1.2.3"}, {"Number", "dflt"}, {"Escaped", "a & b"}, {"Empty", ""},
                 {"Last", "dflt"},             {"Other", "dflt"},  {"Missing", "dflt"}, {"string", "dflt"}};
    for (const auto& c : cases)
        EXPECT_EQ(plist.PlistString(c.key, "dflt"), c.expected) << c.key;
}

// Covers an empty file, malformed text, a plist without a dict, a dict that is not inside a plist,
// and a document with no element. Even the malformed one must not throw, and a lookup after a
// failed load still gives the default.
TEST(PlistDictionary, AbsentForBadFiles)
{
    TempFolder folder;
    const char* contents[] = {"", "<plist", "<plist><array/></plist>", "<dict><key>a</key></dict>",
                              "<?xml version=\"1.0\"?>"};
    for (const char* content : contents)
    {
        PlistDictionary plist;
        EXPECT_FALSE(plist.load(folder.write("bad.plist", content))) << content;
        EXPECT_FALSE(plist.hasDictionary());
        EXPECT_EQ(plist.PlistString("a", "d"), "d");
    }
}
