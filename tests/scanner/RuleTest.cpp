// Rule objects turned into finders, folder macros, product placeholders and the wide texts of registry
// rules.
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/scanner/ScannerTestSupport.h"
#include "updatemanager/src/scanner/AddRule.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/FolderMacros.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/ProductPlaceholders.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"
#include "updatemanager/src/scanner/WideText.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Corvane::UpdateManager;
using Corvane::LogLevel;
using Corvane::Testing::LogCapture;
using Corvane::Testing::ScopedEnv;
using ScannerTest::scannerLogCategories;
using boost::property_tree::ptree;

// read_json keeps members in their order and keeps repeated keys. The tests rely on both: for the
// first member of a rule and for the property given twice.
ptree json(const std::string& text)
{
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

ScannedProduct product()
{
    ScannedProduct p;
    p.id = "VD4-PRO";
    p.type = "soft";
    p.name = "Velden Deck";
    // Chosen for the awkward cases: a key given twice, values that look like a placeholder or a
    // folder macro themselves, and an object in place of a text.
    p.properties = json(R"({"folder": "Velden Deck 4", "twice": "a", "twice": "b", "tricky": "<name>",
                            "where": "<data>", "nested": {"x": "y"}})");
    return p;
}

// ---------------------------------------------------------------------------------------------------------

TEST(ScannerFolderMacros, ReplacesTheStandardFolders)
{
    ScopedEnv home("HOME", "/home/tester");
    // The inserted folders end in a slash and are not joined with care for what follows, so
    // "<data><user>" yields a double slash. <pf64> and <pf86> are replaced by nothing, which
    // leaves a relative path. Names must match in letter case, and an unknown or unfinished macro
    // such as <name> or "<data" stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<data>Corvane/version.json", "/Library/Corvane/version.json"},
        {"<user>Applications/A.app", "/home/tester/Applications/A.app"},
        {"<pf64>Corvane/A.app", "Corvane/A.app"},
        {"<pf86>Corvane/A.app", "Corvane/A.app"},
        {"<data><user>", "/Library//home/tester/"},
        {"/Applications/<name>.app", "/Applications/<name>.app"},
        {"<<data>x", "</Library/x"},
        {"<data", "<data"},
        {"<DATA>x", "<DATA>x"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ExpandFolderMacros(text), expected) << text;
}

TEST(ScannerFolderMacros, InsertedFoldersAreNotScannedAgain)
{
    // The home folder itself contains the text of a macro. A second pass over the result would
    // turn it into "/home//Library/".
    ScopedEnv home("HOME", "/home/<data>");
    EXPECT_EQ(ExpandFolderMacros("<user>x"), "/home/<data>/x");
}

TEST(ScannerProductPlaceholders, ReplacesTheProductsValues)
{
    const ScannedProduct p = product();
    // A name runs from "<" to the next ">", so "<a<name>" asks for the unknown name "a<name" and
    // stays whole. This differs from the folder macros, where "<<data>x" does get its inner part
    // replaced. <sku> and <product_id> both stand for the product's id.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<name>", "Velden Deck"},
        {"/Applications/<folder>/<name>.app", "/Applications/Velden Deck 4/Velden Deck.app"},
        {"<sku>-<product_id>-<type>", "VD4-PRO-VD4-PRO-soft"},
        // A property given twice, an unknown name, an unfinished one: left in place.
        {"<twice>/<unknown>/<name>", "<twice>/<unknown>/Velden Deck"},
        {"<name", "<name"},
        {"<a<name>", "<a<name>"},
        // An object property has no text of its own.
        {"[<nested>]", "[]"},
        // Values are inserted as they stand.
        {"<tricky>", "<name>"},
        {"<where>x", "<data>x"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ExpandProductPlaceholders(text, p), expected) << text;
}

TEST(ScannerWideText, ConvertsValidUtf8Only)
{
    EXPECT_EQ(WideFromUtf8("Key/Value"), std::wstring(L"Key/Value"));
    EXPECT_EQ(WideFromUtf8(""), std::wstring());
    // Characters of two, three and four bytes, after the single-byte letters.
    EXPECT_EQ(WideFromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9"),
              std::wstring(L"caf\u00e9 \u20ac \U0001F3B9"));
    // In turn: a byte that never occurs in UTF-8, a sequence cut short, two overlong spellings of
    // "/", a surrogate (U+D800), a value above U+10FFFF, a second byte that continues nothing, and
    // a continuation byte with no start.
    for (const std::string bad : {"\xff", "ab\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                                  "\xf4\x90\x80\x80", "\xe2\x28\xa1", "\x80"})
        EXPECT_FALSE(WideFromUtf8(bad).has_value());
}

// ---------------------------------------------------------------------------------------------------------

class ScannerAddRule : public ::testing::Test
{
protected:
    // Parses the rule and adds it for the same sample product each time. GoogleTest makes a new
    // fixture for every test, so index 0 is the first finder that this test added.
    void add(const std::string& rule) { AddRule(set, json(rule), product()); }

    template <class Finder>
    const Finder& finderAt(std::size_t index)
    {
        // Cast as a pointer, so that a finder of another class gives null and the test ends with a
        // readable message.
        const auto* finder = dynamic_cast<const Finder*>(&set.At(index));
        if (finder == nullptr)
            throw std::runtime_error("finder of another kind");
        return *finder;
    }

    // Declared before the set, the log capture and the home folder are in place before the first
    // rule is added and outlast the finders.
    LogCapture log{scannerLogCategories};
    ScopedEnv home{"HOME", "/home/tester"};
    VersionFinderSet set;
};

TEST_F(ScannerAddRule, FileAndJsonRulesExpandPlaceholdersThenFolderMacros)
{
    add(R"({"file": "<user>Applications/<name>.app"})");
    // Two steps: the placeholders first give "<data>Corvane/VD4-PRO.json", then the folder macro
    // gives "/Library/Corvane/VD4-PRO.json". In the opposite order the "<data>" from the property
    // would remain in the path.
    add(R"({"json": "<where>Corvane/<sku>.json"})");
    ASSERT_EQ(set.Size(), 2u);
    EXPECT_EQ(finderAt<FileVersionFinder>(0).GetPath(), "/home/tester/Applications/Velden Deck.app");
    EXPECT_NE(dynamic_cast<const JsonVersionFinder*>(&set.At(1)), nullptr);
    // The property's "<data>" came in through a placeholder and was then expanded as a folder.
    EXPECT_EQ(finderAt<JsonVersionFinder>(1).GetPath(), "/Library/Corvane/VD4-PRO.json");
}

TEST_F(ScannerAddRule, OnlyTheFirstMemberCountsAndAnEmptyObjectAddsNothing)
{
    // "First" means first as written in the JSON text: "json" wins here over the "file" after it,
    // and no warning tells of the member passed over.
    add(R"({"json": "/a.json", "file": "/b.app"})");
    add(R"({})");
    ASSERT_EQ(set.Size(), 1u);
    EXPECT_EQ(finderAt<JsonVersionFinder>(0).GetPath(), "/a.json");
    EXPECT_TRUE(log.messages("update_manager", LogLevel::Warning).empty());
}

TEST_F(ScannerAddRule, APathThatIsNotATextNeverExists)
{
    // An object or array node has no text of its own, so the finder is still added but with an
    // empty path.
    add(R"({"file": {"mac": "/Applications/A.app"}})");
    add(R"({"json": ["/a.json"]})");
    ASSERT_EQ(set.Size(), 2u);
    EXPECT_EQ(finderAt<FileVersionFinder>(0).GetPath(), "");
    EXPECT_EQ(finderAt<JsonVersionFinder>(1).GetPath(), "");
    std::string version;
    // Set to the opposite of what is expected, so the check below shows that FindVersion itself
    // writes the flag.
    bool exists = true;
    EXPECT_FALSE(set.FindVersion(version, exists));
    EXPECT_FALSE(exists);
    EXPECT_EQ(version, "not_installed");
}

TEST_F(ScannerAddRule, RegKeyRulesTakeTwoOrThreeTextsUnexpanded)
{
    // JSON turns each double backslash into a single one. The first text is then split at its last
    // backslash into the key path and the value name. <name> and <data> come through untouched,
    // unlike in file and json rules.
    add(R"({"regkey": ["HKLM\\Software\\<name>\\Version", "<data>"]})");
    add(R"({"regkey": ["Key", "a", "b"]})");
    ASSERT_EQ(set.Size(), 2u);
    const auto& two = finderAt<RegKeyVersionFinder>(0);
    EXPECT_EQ(two.GetKeyPath(), L"HKLM\\Software\\<name>");
    EXPECT_EQ(two.GetValueName(), L"Version");
    EXPECT_EQ(two.GetSecond(), L"<data>");
    // A rule of two texts leaves the third empty; this is no error and logs nothing.
    EXPECT_EQ(two.GetThird(), L"");
    EXPECT_EQ(finderAt<RegKeyVersionFinder>(1).GetThird(), L"b");
    EXPECT_TRUE(log.messages("update_manager", LogLevel::Warning).empty());
}

TEST_F(ScannerAddRule, BadRulesAddNothingAndWarn)
{
    // One wording serves for too few texts, too many, and a plain value in place of the array,
    // which has no elements to count.
    const std::string missing = "Missing a string in RegkeyVersionFinder definition in json 'regkey'";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"regkey": ["only one"]})", missing},
        {R"({"regkey": ["a", "b", "c", "d"]})", missing},
        {R"({"regkey": []})", missing},
        {R"({"regkey": "a/b"})", missing},
        {R"({"registry": ["a", "b"]})", "Could not add Unknown Rule 'registry'"},
        {R"({"File": "/a.app"})", "Could not add Unknown Rule 'File'"},
    };
    for (const auto& [rule, warning] : cases)
    {
        SCOPED_TRACE(rule);
        // Clears what the previous rule logged, since the comparison below is with the complete
        // list of warnings and would otherwise see them pile up.
        log.clear();
        add(rule);
        EXPECT_EQ(set.Size(), 0u);
        EXPECT_EQ(log.messages("update_manager", LogLevel::Warning), std::vector<std::string>{warning});
    }
}

TEST_F(ScannerAddRule, ARegKeyTextThatIsNotUtf8AddsNothing)
{
    ptree rule;
    ptree texts;
    // The tree is put together by hand, so the invalid byte reaches AddRule without passing
    // through a JSON parser. Array elements have an empty key in a property tree.
    for (const char* text : {"HKLM\\Software\\Corvane", "Ver\xffsion"})
        texts.push_back({"", ptree(text)});
    rule.add_child("regkey", texts);
    AddRule(set, rule, product());
    // The first text is valid, yet no finder is added: one bad text discards the whole rule. The
    // warning counts the texts from 1.
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_EQ(log.messages("update_manager", LogLevel::Warning),
              std::vector<std::string>{"Text 2 of RegkeyVersionFinder definition in json 'regkey' is not valid UTF-8"});
}

} // namespace
