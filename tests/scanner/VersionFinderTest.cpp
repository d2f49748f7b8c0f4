// Version finders on real bundles and JSON files: bundle-version normalisation, what each finder reports
// for missing, unreadable and damaged items, and what a set of finders leaves behind.
#include "tests/common/LogCapture.h"
#include "tests/common/TempFolder.h"
#include "tests/common/Unprivileged.h"
#include "tests/scanner/ScannerTestSupport.h"
#include "updatemanager/src/model/JsonFile.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace {

using namespace Corvane::UpdateManager;
using Corvane::LogLevel;
using Corvane::Testing::LogCapture;
using Corvane::Testing::TempFolder;
using ScannerTest::plistDocument;
using ScannerTest::scannerLogCategories;
using ScannerTest::writeBundle;
using ScannerTest::writeBundleWithVersions;

// The text a version holds before a finder runs. Reading it back shows that the finder left the
// version alone, which these tests keep apart from a finder that wrote an empty text.
const std::string untouched = "untouched";

struct Outcome
{
    bool found = false;
    bool itemExists = false;
    std::string version = untouched;
};

Outcome run(const VersionFinder& finder)
{
    Outcome outcome;
    // Starts the flag at true, the opposite of its default, so a test that expects false passes
    // only if the finder really writes false.
    outcome.itemExists = !outcome.itemExists;
    outcome.found = finder.FindVersion(outcome.version, outcome.itemExists);
    return outcome;
}

// ---------------------------------------------------------------------------------------------------------
// Bundle versions, read through a real bundle.

struct BundleCase
{
    const char* entries; // the Info.plist dictionary
    const char* expected; // "" for no usable version
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BundleCase; without it a failing case would be printed as raw bytes. The other PrintTo overloads
// below work the same way.
void PrintTo(const BundleCase& c, std::ostream* out) { *out << c.expected; }

class ScannerBundleVersion : public ::testing::TestWithParam<BundleCase>
{
};

TEST_P(ScannerBundleVersion, NormalisesTheVersionOfTheBundle)
{
    TempFolder folder;
    const std::string app = writeBundle(folder, "Some App.app", plistDocument(GetParam().entries));
    const Outcome outcome = run(FileVersionFinder(app));
    EXPECT_TRUE(outcome.itemExists);
    // A readable property list without a usable version must produce an empty text, not the
    // starting one: for "1.2" the finder is expected to overwrite "untouched" with "" and return
    // false.
    EXPECT_EQ(outcome.version, GetParam().expected);
    EXPECT_EQ(outcome.found, !std::string(GetParam().expected).empty());
}

// Three leading numeric parts are required and a fourth numeric one is kept. So "01.2.3b4" gives
// 1.2.3, losing the leading zero and the suffix, "3.0.0.beta" loses its fourth part and
// "1.2.3.4.5" its fifth, and the space and tab in the 4.5.6 case disappear. A non-numeric or empty
// part among the first three gives no version, and neither does 99999999999, which is too large
// for 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerBundleVersion,
    ::testing::Values(
        BundleCase{"<key>CFBundleVersion</key><string>1.2.3</string>", "1.2.3"},
        BundleCase{"<key>CFBundleVersion</key><string>01.2.3b4</string>", "1.2.3"},
        BundleCase{"<key>CFBundleVersion</key><string>3.0.0.42</string>", "3.0.0.42"},
        BundleCase{"<key>CFBundleVersion</key><string>3.0.0.beta</string>", "3.0.0"},
        BundleCase{"<key>CFBundleVersion</key><string>1.2.3.4.5</string>", "1.2.3.4"},
        BundleCase{"<key>CFBundleVersion</key><string> 4.\t5.6</string>", "4.5.6"},
        BundleCase{"<key>CFBundleVersion</key><string>3.x.0</string>", ""},
        BundleCase{"<key>CFBundleVersion</key><string>1..3</string>", ""},
        BundleCase{"<key>CFBundleVersion</key><string>99999999999.1.1</string>", ""},
        BundleCase{"<key>CFBundleVersion</key><string>1.2.3\xff\xfe</string>", "1.2.3"},
        // Two parts: the short version is not consulted when the bundle version is there.
        BundleCase{"<key>CFBundleVersion</key><string>1.2</string>"
                   "<key>CFBundleShortVersionString</key><string>2.0.0</string>",
                   ""},
        // No bundle version, an empty one, or one that is not a text: the short version counts.
        BundleCase{"<key>CFBundleShortVersionString</key><string>2.5.1</string>", "2.5.1"},
        BundleCase{"<key>CFBundleVersion</key><string></string>"
                   "<key>CFBundleShortVersionString</key><string>2.5.1</string>",
                   "2.5.1"},
        BundleCase{"<key>CFBundleVersion</key><integer>7</integer>"
                   "<key>CFBundleShortVersionString</key><string>5.1.0</string>",
                   "5.1.0"},
        // A key with no value after it, and a dictionary without any version.
        BundleCase{"<key>CFBundleShortVersionString</key><string>6.0.0</string><key>CFBundleVersion</key>", "6.0.0"},
        BundleCase{"<key>CFBundleName</key><string>App</string>", ""}));

TEST(ScannerFileVersionFinder, LogsTheVersionItFound)
{
    LogCapture log{scannerLogCategories};
    TempFolder folder;
    const std::string app = writeBundleWithVersions(folder, "A.app", "2.0.1", "");
    const Outcome outcome = run(FileVersionFinder(app));
    EXPECT_TRUE(outcome.found);
    EXPECT_TRUE(log.has("update_manager", LogLevel::Debug, "FileVersion: Found version 2.0.1 for item " + app));
}

TEST(ScannerFileVersionFinder, FindsTheVersionAtTheEndOfALargePropertyList)
{
    TempFolder folder;
    std::string entries;
    // Each entry takes about 77 bytes, so the list grows to roughly 3 MB. The version key comes
    // last: a finder that read just a first block of the file would miss it.
    for (int i = 0; i < 40000; ++i)
        entries += "<key>Key" + std::to_string(i) + "</key><string>" + std::string(40, 'v') + "</string>\n";
    entries += "<key>CFBundleVersion</key><string>9.8.7</string>";
    const std::string app = writeBundle(folder, "Big.app", plistDocument(entries));
    EXPECT_EQ(run(FileVersionFinder(app)).version, "9.8.7");
}

TEST(ScannerFileVersionFinder, ReadsAPropertyListWithNestedValuesWithinTheLimit)
{
    TempFolder folder;
    std::string deep;
    // Each round leaves one array open, so with plist and its dict the open elements reach 202
    // before the second loop closes the arrays. A depth count that took the tag in the comment,
    // the one in the attribute value or the self-closing dict for an opening would climb by up to
    // four per round instead of one, and could refuse a list that is within the limit.
    for (int i = 0; i < 200; ++i)
        deep += "<array><!-- <x> --><dict a=\"<y>\"/>";
    for (int i = 0; i < 200; ++i)
        deep += "</array>";
    const std::string app = writeBundle(folder, "Nested.app", plistDocument("<key>Deep</key>" + deep
                                                 + "<key>CFBundleVersion</key><string>5.4.3</string>"));
    EXPECT_EQ(run(FileVersionFinder(app)).version, "5.4.3");
}

// Each damaged or missing Info.plist: the item is there, no version is found, nothing is written.
struct DamagedPlist
{
    // Also becomes the test's name through the lambda at the end of the suite, so it must be
    // unique and made of letters, digits and underscores.
    const char* name;
    std::function<void(const TempFolder&, const std::string& app)> make;
};

void PrintTo(const DamagedPlist& c, std::ostream* out) { *out << c.name; }

class ScannerDamagedPlist : public ::testing::TestWithParam<DamagedPlist>
{
};

TEST_P(ScannerDamagedPlist, ReportsTheItemButNoVersion)
{
    LogCapture log{scannerLogCategories};
    TempFolder folder;
    const std::string app = folder.file("Damaged.app");
    // The bundle folder has to exist before the case runs: it is what makes the item present even
    // where no Info.plist is written.
    boost::filesystem::create_directories(app);
    GetParam().make(folder, app);
    const Outcome outcome = run(FileVersionFinder(app));
    EXPECT_TRUE(outcome.itemExists);
    EXPECT_FALSE(outcome.found);
    EXPECT_EQ(outcome.version, untouched);
    EXPECT_TRUE(log.messages("update_manager", LogLevel::Warning).empty());
}

// Opens elements without closing them, six characters each, so a depth of 200000 gives 1.2 MB of
// text. A parser that recursed once per element could exhaust its stack on it.
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<dict>";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerDamagedPlist,
    ::testing::Values(
        DamagedPlist{"NoPlist", [](const TempFolder&, const std::string&) {}},
        DamagedPlist{"EmptyPlist",
                     [](const TempFolder& f, const std::string&) { f.write("Damaged.app/Contents/Info.plist", ""); }},
        DamagedPlist{"UnfinishedTag",
                     [](const TempFolder& f, const std::string&) {
                         f.write("Damaged.app/Contents/Info.plist", "<plist");
                     }},
        DamagedPlist{"Truncated",
                     [](const TempFolder& f, const std::string&) {
                         const std::string whole = plistDocument(
                             "<key>CFBundleVersion</key><string>1.2.3</string>");
                         // The document has 17 characters after the entries: the closing dict and
                         // plist tags with their line breaks. Cutting 20 therefore also takes the
                         // last three of the closing string tag, so the text breaks off inside a
                         // tag right after the version.
                         f.write("Damaged.app/Contents/Info.plist", whole.substr(0, whole.size() - 20));
                     }},
        DamagedPlist{"NoDictionary",
                     [](const TempFolder& f, const std::string&) {
                         f.write("Damaged.app/Contents/Info.plist",
                                 "<plist version=\"1.0\"><array><string>1.2.3</string></array></plist>");
                     }},
        DamagedPlist{"NoPlistElement",
                     [](const TempFolder& f, const std::string&) {
                         f.write("Damaged.app/Contents/Info.plist",
                                 "<dict><key>CFBundleVersion</key><string>1.2.3</string></dict>");
                     }},
        DamagedPlist{"BinaryBytes",
                     [](const TempFolder& f, const std::string&) {
                         // The explicit length is needed because the text holds a zero byte, where
                         // a string built from the bare literal would end.
                         f.write("Damaged.app/Contents/Info.plist",
                                 std::string("bplist00\0\x01\x02\xff<plist>", 18));
                     }},
        DamagedPlist{"DeeplyNested",
                     [](const TempFolder& f, const std::string&) {
                         f.write("Damaged.app/Contents/Info.plist", "<plist>" + nested(200000));
                     }},
        // Closing tags inside a comment, a CDATA section, an attribute value and a declaration do not
        // hide the depth that follows them.
        DamagedPlist{"DeeplyNestedAfterFakeClosings",
                     [](const TempFolder& f, const std::string&) {
                         std::string closings;
                         for (int i = 0; i < 300; ++i)
                             closings += "</dict>";
                         // The 300 closings are repeated in six places, including a processing
                         // instruction and attribute values in both quote styles. None of these
                         // 1800 tags closes an element: when nested(200000) begins, plist and the
                         // attributed dict are still open.
                         f.write("Damaged.app/Contents/Info.plist",
                                 "<!DOCTYPE plist [" + closings + "]><plist><!--" + closings + "--><![CDATA["
                                     + closings + "]]><?pi " + closings + "?><dict a=\"" + closings + "\" b='"
                                     + closings + "'>" + nested(200000));
                     }},
        // Not a DOCTYPE: the parser skips this declaration up to its first ">".
        DamagedPlist{"DeeplyNestedInsideAFakeDeclaration",
                     [](const TempFolder& f, const std::string&) {
                         // Reading the square bracket as the start of a DOCTYPE subset would skip
                         // on to the closing bracket at the very end and miss the 200000 dicts in
                         // between.
                         f.write("Damaged.app/Contents/Info.plist",
                                 "<!DOCTYPEx [><plist>" + nested(200000) + "]>");
                     }},
        // A quote inside an element's or an attribute's name is part of the name, not the start of a value
        // that would hide the depth after it.
        DamagedPlist{"DeeplyNestedAfterAQuoteInAnElementName",
                     [](const TempFolder& f, const std::string&) {
                         // The quote has no partner, so a depth check that took it for the start
                         // of a value would run to the end of the text without counting the nested
                         // dicts.
                         f.write("Damaged.app/Contents/Info.plist", "<plist><dict\"x>" + nested(100000));
                     }},
        DamagedPlist{"DeeplyNestedAfterAQuoteInAnAttributeName",
                     [](const TempFolder& f, const std::string&) {
                         // If the quote in a'b opened a value, that value would run to the quote
                         // before w, and the quote after w would open another that never ends,
                         // hiding the 100000 levels. The real values are just v and w.
                         f.write("Damaged.app/Contents/Info.plist",
                                 "<plist><dict a'b=\"v\" c\"d='w'>" + nested(100000));
                     }},
        // Nor does a quote after an "=" that is still part of the element's name.
        DamagedPlist{"DeeplyNestedAfterEqualsAndADoubleQuoteInAnElementName",
                     [](const TempFolder& f, const std::string&) {
                         f.write("Damaged.app/Contents/Info.plist", "<plist><dict=\"x>" + nested(100000));
                     }},
        DamagedPlist{"DeeplyNestedAfterEqualsAndASingleQuoteInAnElementName",
                     [](const TempFolder& f, const std::string&) {
                         f.write("Damaged.app/Contents/Info.plist", "<plist><dict='x>" + nested(100000));
                     }},
        DamagedPlist{"PlistIsAFolder",
                     [](const TempFolder&, const std::string& app) {
                         boost::filesystem::create_directories(app + "/Contents/Info.plist");
                     }},
        DamagedPlist{"PlistIsAPipe",
                     [](const TempFolder&, const std::string& app) {
                         boost::filesystem::create_directories(app + "/Contents");
                         // Opening a pipe for reading normally blocks until something opens it for
                         // writing, which nothing does here, so a finder that opened it like a
                         // plain file would hang the test. ASSERT_EQ compiles because this lambda
                         // returns void; on failure it leaves the lambda, not the test.
                         ASSERT_EQ(::mkfifo((app + "/Contents/Info.plist").c_str(), 0600), 0);
                     }}),
    [](const ::testing::TestParamInfo<DamagedPlist>& testCase) { return std::string(testCase.param.name); });

TEST(ScannerFileVersionFinder, AbsentAndUnreachableItemsDoNotExist)
{
    TempFolder folder;
    const std::string plainFile = folder.write("plain.txt", "x");
    boost::filesystem::create_symlink(folder.file("loop"), folder.file("loop"));
    // Five ways for a lookup to fail: a name that is not there, a path that runs through a plain
    // file, a link that points to itself, a name of 304 characters, longer than common file
    // systems allow, and an empty path. Each must end up as an absent item, not just the plain
    // "not found".
    const std::vector<std::string> paths = {
        folder.file("Missing.app"), plainFile + "/Inside.app", folder.file("loop"),
        folder.file(std::string(300, 'n') + ".app"), std::string(),
    };
    for (const auto& path : paths)
    {
        SCOPED_TRACE(path);
        const Outcome outcome = run(FileVersionFinder(path));
        EXPECT_FALSE(outcome.itemExists);
        EXPECT_FALSE(outcome.found);
        EXPECT_EQ(outcome.version, untouched);
    }
}

TEST(ScannerFileVersionFinder, APlainFileExistsButHasNoVersion)
{
    TempFolder folder;
    const Outcome outcome = run(FileVersionFinder(folder.write("App.app", "not a bundle")));
    EXPECT_TRUE(outcome.itemExists);
    EXPECT_FALSE(outcome.found);
    EXPECT_EQ(outcome.version, untouched);
}

// ---------------------------------------------------------------------------------------------------------
// JSON version files.

TEST(ScannerJsonVersionFinder, ReadsTheVersionMember)
{
    LogCapture log{scannerLogCategories};
    TempFolder folder;
    const std::string file = folder.write("version.json", R"({"name": "x", "version": "2.1.0"})");
    const Outcome outcome = run(JsonVersionFinder(file));
    EXPECT_TRUE(outcome.found);
    EXPECT_TRUE(outcome.itemExists);
    EXPECT_EQ(outcome.version, "2.1.0");
    EXPECT_TRUE(log.has("update_manager", LogLevel::Debug, "JsonVersion: Found version 2.1.0 for item " + file));
}

TEST(ScannerJsonVersionFinder, AnEmptyVersionIsWrittenButNotFound)
{
    TempFolder folder;
    const Outcome outcome = run(JsonVersionFinder(folder.write("version.json", R"({"version": ""})")));
    EXPECT_FALSE(outcome.found);
    EXPECT_TRUE(outcome.itemExists);
    // The member is there and is a text, so its value is copied out although it is of no use. The
    // bad files below leave the starting text in place instead.
    EXPECT_EQ(outcome.version, "");
}

TEST(ScannerJsonVersionFinder, AMissingFileIsNoItemAndNoWarning)
{
    LogCapture log{scannerLogCategories};
    TempFolder folder;
    const Outcome outcome = run(JsonVersionFinder(folder.file("none.json")));
    EXPECT_FALSE(outcome.itemExists);
    EXPECT_FALSE(outcome.found);
    EXPECT_EQ(outcome.version, untouched);
    // An absent file must be told apart from a broken one, which counts as an item and logs a
    // warning.
    EXPECT_TRUE(log.messages("update_manager", LogLevel::Warning).empty());
}

// Each bad file: the item exists, the finder warns with the reader's error and leaves the version alone.
struct BadJson
{
    const char* name;
    std::function<std::string(const TempFolder&)> make; // returns the path
    const char* errorText; // part of the reader's error
};

void PrintTo(const BadJson& c, std::ostream* out) { *out << c.name; }

class ScannerBadJsonVersion : public ::testing::TestWithParam<BadJson>
{
};

TEST_P(ScannerBadJsonVersion, WarnsAndLeavesTheVersion)
{
    LogCapture log{scannerLogCategories};
    TempFolder folder;
    const std::string path = GetParam().make(folder);
    const Outcome outcome = run(JsonVersionFinder(path));
    EXPECT_TRUE(outcome.itemExists);
    EXPECT_FALSE(outcome.found);
    EXPECT_EQ(outcome.version, untouched);
    const auto warnings = log.messages("update_manager", LogLevel::Warning);
    // ASSERT rather than EXPECT, because the checks below index warnings[0]. The count also rules
    // out a second warning for the same file.
    ASSERT_EQ(warnings.size(), 1u);
    const std::string prefix = "Bad json syntax in file '" + path + "': ";
    EXPECT_EQ(warnings[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(warnings[0].find(GetParam().errorText), std::string::npos) << warnings[0];
}

// Four groups: text that is not complete JSON, valid JSON without a version member at the top,
// paths that are not regular files, and content beyond the size or depth limit. They share the
// "Bad json syntax" prefix, so errorText is what tells the causes apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerBadJsonVersion,
    ::testing::Values(
        BadJson{"Truncated", [](const TempFolder& f) { return f.write("v.json", R"({"version": "1.0)"); },
                "unterminated string"},
        BadJson{"NotJson", [](const TempFolder& f) { return f.write("v.json", "version=1.0"); }, "expected value"},
        BadJson{"Empty", [](const TempFolder& f) { return f.write("v.json", ""); }, "expected value"},
        BadJson{"NoVersion", [](const TempFolder& f) { return f.write("v.json", R"({"ver": "1.0"})"); },
                "No such node (version)"},
        BadJson{"TopLevelArray", [](const TempFolder& f) { return f.write("v.json", R"(["1.0"])"); },
                "No such node (version)"},
        BadJson{"AFolder",
                [](const TempFolder& f) {
                    boost::filesystem::create_directories(f.file("v.json"));
                    return f.file("v.json");
                },
                "cannot open file"},
        BadJson{"APipe",
                [](const TempFolder& f) {
                    const std::string path = f.file("v.json");
                    // This lambda returns a path, so the ASSERT macros, which return without a
                    // value, cannot be used in it; an exception fails the test instead.
                    if (::mkfifo(path.c_str(), 0600) != 0)
                        throw std::runtime_error("mkfifo");
                    return path;
                },
                "cannot open file"},
        BadJson{"TooLarge",
                [](const TempFolder& f) {
                    // The padding alone fills maxJsonFileSize and the JSON around it adds 29
                    // bytes, which puts the file just over the limit. It is well formed and has a
                    // version, so size is the one reason left to refuse it.
                    return f.write("v.json", R"({"version": "1.0", "pad": ")"
                                                 + std::string(maxJsonFileSize, 'p') + "\"}");
                },
                "file too large"},
        BadJson{"DeeplyNested",
                [](const TempFolder& f) { return f.write("v.json", std::string(200000, '[')); },
                "nesting too deep"}),
    [](const ::testing::TestParamInfo<BadJson>& testCase) { return std::string(testCase.param.name); });

TEST(ScannerJsonFile, AcceptsNestingUpToTheLimitAndBracketsInsideTexts)
{
    TempFolder folder;
    // The object around this value is a level of its own, so maxJsonDepth - 1 arrays inside it
    // reach exactly maxJsonDepth.
    const std::string deep = std::string(maxJsonDepth - 1, '[') + std::string(maxJsonDepth - 1, ']');
    // The twelve brackets and braces in the text are not nesting, and the escaped quote among them
    // does not end the text; a check that thought so would count the eight after it.
    const std::string file = folder.write(
        "v.json", R"({"version": "1.0", "deep": )" + deep + R"(, "text": "[[[[\"[[[[{{{{"})");
    const Outcome outcome = run(JsonVersionFinder(file));
    EXPECT_TRUE(outcome.found);
    EXPECT_EQ(outcome.version, "1.0");
}

// File permissions do not bind the administrator: the finders run as the unprivileged user, with files it may
// not read in folders it may enter.
TEST(ScannerJsonVersionFinder, UnreadableFilesAreItemsWithoutVersion)
{
    TempFolder folder;
    const std::string file = folder.write("v.json", R"({"version": "1.0.0"})");
    const std::string app = writeBundleWithVersions(folder, "A.app", "1.0.0", "");
    Corvane::Testing::openToEveryone(folder.path().string());
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    ASSERT_EQ(::chmod((app + "/Contents/Info.plist").c_str(), 0), 0);

    LogCapture log{scannerLogCategories};
    const Corvane::Testing::ChildResult child = Corvane::Testing::runUnprivileged([&] {
        const Outcome json = run(JsonVersionFinder(file));
        EXPECT_TRUE(json.itemExists);
        EXPECT_FALSE(json.found);
        EXPECT_EQ(json.version, untouched);
        // The path appears twice, once in the finder's prefix and once at the front of the
        // reader's own error. Comparing the whole list also shows that there was exactly one
        // warning.
        EXPECT_EQ(log.messages("update_manager", LogLevel::Warning),
                  std::vector<std::string>{"Bad json syntax in file '" + file + "': " + file + ": cannot open file"});

        const Outcome bundle = run(FileVersionFinder(app));
        EXPECT_TRUE(bundle.itemExists);
        EXPECT_FALSE(bundle.found);
        EXPECT_EQ(bundle.version, untouched);
    });
    EXPECT_TRUE(Corvane::Testing::unprivilegedRunPassed(child));
}

// ---------------------------------------------------------------------------------------------------------
// Registry values.

TEST(ScannerRegKeyVersionFinder, SplitsTheKeyAndNeverFindsAnything)
{
    struct Case
    {
        std::wstring key, keyPath, valueName;
    };
    // The key is split at its last separator, which may be a backslash or a slash; earlier ones
    // stay in the path as written. Without a separator the whole key serves as both path and value
    // name, and a trailing one leaves the value name empty.
    const std::vector<Case> cases = {
        {L"HKLM\\Software\\Corvane\\Version", L"HKLM\\Software\\Corvane", L"Version"},
        {L"HKLM\\Software/Corvane\\Path/Version", L"HKLM\\Software/Corvane\\Path", L"Version"},
        {L"NoSeparator", L"NoSeparator", L"NoSeparator"},
        {L"Trailing\\", L"Trailing", L""},
    };
    for (const auto& c : cases)
    {
        const RegKeyVersionFinder finder(c.key, L"second", L"");
        EXPECT_EQ(finder.GetKeyPath(), c.keyPath);
        EXPECT_EQ(finder.GetValueName(), c.valueName);
        EXPECT_EQ(finder.GetSecond(), L"second");
        const Outcome outcome = run(finder);
        EXPECT_FALSE(outcome.found);
        // The flag goes in as true, so the finder has to write false itself.
        EXPECT_FALSE(outcome.itemExists);
        EXPECT_EQ(outcome.version, untouched);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Sets of finders.

// Answers with fixed values and counts its calls.
class FixedFinder : public VersionFinder
{
public:
    FixedFinder(bool found_, bool exists_, std::string version_, int& calls_)
        : found(found_), exists(exists_), version(std::move(version_)), calls(calls_)
    {
    }
    bool FindVersion(std::string& out, bool& itemExists) const override
    {
        ++calls;
        itemExists = exists;
        // An unsuccessful finder leaves the text as it came, so a version reported after it does
        // not come from this finder.
        if (found)
            out = version;
        return found;
    }

private:
    bool found;
    bool exists;
    std::string version;
    // Refers to a counter in the test, because the set takes ownership of the finder and the test
    // keeps no pointer to ask. The counter must outlive the last FindVersion call. Being a
    // reference, it can be raised from the const method.
    int& calls;
};

class ScannerVersionFinderSet : public ::testing::Test
{
protected:
    // A set passes for a single VersionFinder, so it runs with the same starting text and inverted
    // flag as the finders above.
    Outcome runSet() { return run(set); }

    LogCapture log{scannerLogCategories};
    TempFolder folder;
    VersionFinderSet set;
};

// What a set of finders on real items reports.
struct SetCase
{
    const char* name;
    std::function<void(const TempFolder&, VersionFinderSet&)> fill;
    bool found;
    bool itemExists;
    const char* version;
    bool logsNoVersion; // whether the "no version" line is checked for
};

void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }

class ScannerVersionFinderSetOutcome : public ScannerVersionFinderSet, public ::testing::WithParamInterface<SetCase>
{
};

TEST_P(ScannerVersionFinderSetOutcome, Reports)
{
    GetParam().fill(folder, set);
    const Outcome outcome = runSet();
    EXPECT_EQ(outcome.found, GetParam().found);
    EXPECT_EQ(outcome.itemExists, GetParam().itemExists);
    EXPECT_EQ(outcome.version, GetParam().version);
    if (GetParam().logsNoVersion)
    {
        EXPECT_TRUE(log.has("update_manager", LogLevel::Debug, "VersionFinderSet: Didn't find any version number."));
    }
}

// The version tells three failures apart. It is "not_installed" when no finder saw an item,
// "unknown" when an item was seen but no finder wrote a version, and an empty text when a finder
// wrote an empty one, which the set must not replace by "unknown".
INSTANTIATE_TEST_SUITE_P(
    Scanner, ScannerVersionFinderSetOutcome,
    ::testing::Values(
        SetCase{"AnEmptySetIsNotInstalled", [](const TempFolder&, VersionFinderSet&) {}, false, false,
                "not_installed", true},
        SetCase{"NoItemPresentIsNotInstalled",
                [](const TempFolder& f, VersionFinderSet& set) {
                    set.Add(std::make_unique<FileVersionFinder>(f.file("A.app")));
                    set.Add(std::make_unique<JsonVersionFinder>(f.file("a.json")));
                    set.Add(std::make_unique<RegKeyVersionFinder>(L"k/v", L"x", L""));
                },
                false, false, "not_installed", false},
        SetCase{"ABundleWithoutPropertyListFallsThroughToTheJsonFile",
                [](const TempFolder& f, VersionFinderSet& set) {
                    boost::filesystem::create_directories(f.file("A.app"));
                    set.Add(std::make_unique<FileVersionFinder>(f.file("A.app")));
                    set.Add(std::make_unique<JsonVersionFinder>(f.write("a.json", R"({"version": "2.1.0"})")));
                },
                true, true, "2.1.0", false},
        SetCase{"ItemsThatYieldNothingAreUnknown",
                [](const TempFolder& f, VersionFinderSet& set) {
                    boost::filesystem::create_directories(f.file("A.app"));
                    set.Add(std::make_unique<FileVersionFinder>(f.file("A.app")));
                    set.Add(std::make_unique<JsonVersionFinder>(f.write("a.json", "{ broken")));
                    // This finder reports no item, yet the result stays "unknown" because the
                    // bundle folder and the broken JSON file before it were seen.
                    set.Add(std::make_unique<JsonVersionFinder>(f.file("missing.json")));
                },
                false, true, "unknown", true},
        SetCase{"AnUnusableBundleVersionLeavesTheEmptyText",
                [](const TempFolder& f, VersionFinderSet& set) {
                    // The two-part 1.2 is refused and the short version 1.2.0 is not consulted, so
                    // the finder writes an empty text and returns false.
                    set.Add(std::make_unique<FileVersionFinder>(writeBundleWithVersions(f, "A.app", "1.2", "1.2.0")));
                },
                false, true, "", false},
        SetCase{"AnUnusableVersionIsReplacedByALaterOne",
                [](const TempFolder& f, VersionFinderSet& set) {
                    set.Add(std::make_unique<FileVersionFinder>(writeBundleWithVersions(f, "A.app", "1.2", "")));
                    set.Add(std::make_unique<JsonVersionFinder>(f.write("a.json", R"({"version": "3.0.0"})")));
                },
                true, true, "3.0.0", false}),
    [](const ::testing::TestParamInfo<SetCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(ScannerVersionFinderSet, StopsAtTheFirstFinderThatFindsAVersion)
{
    // One counter per finder shows where the search ended: the first two are asked once, and the
    // third, though it would also succeed, not at all.
    int before = 0, winner = 0, after = 0;
    set.Add(std::make_unique<FixedFinder>(false, false, "", before));
    set.Add(std::make_unique<FixedFinder>(true, true, "4.0.0", winner));
    set.Add(std::make_unique<FixedFinder>(true, true, "5.0.0", after));
    const Outcome outcome = runSet();
    EXPECT_TRUE(outcome.found);
    EXPECT_EQ(outcome.version, "4.0.0");
    EXPECT_EQ(before, 1);
    EXPECT_EQ(winner, 1);
    EXPECT_EQ(after, 0);
    EXPECT_FALSE(log.has("update_manager", LogLevel::Debug, "VersionFinderSet: Didn't find any version number."));
}

TEST_F(ScannerVersionFinderSet, AnItemSeenByAnEarlyFinderStillCountsAtTheEnd)
{
    int calls = 0;
    set.Add(std::make_unique<FixedFinder>(false, true, "", calls));
    // This finder answers false after the first one answered true. The set must therefore combine
    // the answers; passing on just the last one would lose the item.
    set.Add(std::make_unique<FixedFinder>(false, false, "", calls));
    const Outcome outcome = runSet();
    EXPECT_TRUE(outcome.itemExists);
    EXPECT_EQ(outcome.version, "unknown");
    EXPECT_EQ(calls, 2);
}

} // namespace
