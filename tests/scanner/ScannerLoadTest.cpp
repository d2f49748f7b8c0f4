// Loading scanner definition files: the format, its fallbacks and expansions, and every failure on the
// way (missing, malformed, wrong-typed and very large files).
#include "basictools/CException.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/scanner/ScannerTestSupport.h"
#include "updatemanager/src/model/JsonFile.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"
#include "updatemanager/src/scanner/Scanner.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

using namespace Corvane::UpdateManager;
using Corvane::LogLevel;
using Corvane::Testing::LogCapture;
using Corvane::Testing::ScopedEnv;
using Corvane::Testing::TempFolder;
using ScannerTest::scannerLogCategories;

// The case table below keeps c_str() pointers into this string, so it has to live as long as the
// tests and must not be changed. A rejected "self" member is expected to give the same text as a
// rejected product.
const std::string identityError = "product requires product_id (int) OR sku (string).";

// Keeps the order of the records, so comparing the result checks the sorting as well as the set of
// keys.
std::vector<ProductKey> keysOf(const std::vector<ScannedProduct>& products)
{
    std::vector<ProductKey> keys;
    for (const auto& p : products)
        keys.emplace_back(p.id, p.type);
    return keys;
}

// Gives "name=value" texts in stored order. The value is the node's own text, so any children of a
// property would not show up here.
std::vector<std::string> propertyList(const ScannedProduct& product)
{
    std::vector<std::string> list;
    for (const auto& property : product.properties)
        list.push_back(property.first + "=" + property.second.data());
    return list;
}

// Each test gets its own log capture, folder, home path and scanner. The members are built in the
// order they are declared: the capture comes first so that it also covers the scanner's
// construction, and HOME is set before any definition that uses "<user>" is loaded.
class ScannerLoad : public ::testing::Test
{
protected:
    // The file name is fixed, so a second call in one test replaces the first definition. The
    // returned path is what Load() takes.
    std::string definition(const std::string& text) { return folder.write("definition.json", text); }

    // Loads `text` as the definition; expects the load to succeed.
    void load(const std::string& text, const std::string& platform = "mac")
    {
        // Starts from a new scanner, so nothing from an earlier load in the same test remains and
        // the platform can differ from load to load. The empty path makes the constructor read no
        // file.
        scanner = Scanner(std::string(), platform);
        // A failing ASSERT leaves only this helper, not the calling test, which then goes on with
        // a scanner that did not load.
        ASSERT_TRUE(scanner.Load(definition(text)));
        ASSERT_TRUE(scanner.IsLoaded());
    }

    // Throws because an ASSERT cannot be used in a function that returns a value; GoogleTest
    // reports the exception as a failure of the test. The reference points into the scanner's own
    // list and must not be kept across another load.
    const ScannedProduct& only()
    {
        if (scanner.GetProducts().size() != 1)
            throw std::runtime_error("expected exactly one product");
        return scanner.GetProducts().front();
    }

    // Returns what has been captured since the test began or since the last log.clear(). Loads do
    // not reset it, so a test with several loads sees the messages of all of them.
    std::vector<std::string> warnings() { return log.messages("update_manager", LogLevel::Warning); }
    std::vector<std::string> errors() { return log.messages("update_manager", LogLevel::Error); }

    LogCapture log{scannerLogCategories};
    TempFolder folder;
    // Fixes what "<user>" expands to, so "<user>x" becomes "/home/tester/x" on whichever machine
    // the tests run.
    ScopedEnv home{"HOME", "/home/tester"};
    Scanner scanner{std::string(), "mac"};
};

TEST_F(ScannerLoad, AnEmptyPathReadsNothing)
{
    Scanner empty(std::string(), "mac");
    EXPECT_FALSE(empty.IsLoaded());
    EXPECT_FALSE(empty.Load(std::string()));
    EXPECT_TRUE(empty.GetProducts().empty());
    EXPECT_FALSE(empty.HasProduct(ProductKey("VD4", "soft")));
    // A key that is not in the list still gives a record: id and type are copied from the key and
    // the other fields checked here hold their defaults.
    const ScannedProduct record = empty.ScanProduct(ProductKey("VD4", "soft"));
    EXPECT_EQ(record.id, "VD4");
    EXPECT_EQ(record.type, "soft");
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.installedVersion, "not_installed");
    EXPECT_FALSE(record.hasUninstaller);
    // The constructors and Load() log nothing for an empty path, so the one entry comes from
    // ScanProduct().
    EXPECT_TRUE(log.entries().size() == 1u) << "only the search line";
}

TEST_F(ScannerLoad, ReadsAWholeDefinition)
{
    // The products stand in the order ZETA, 1200, ALPHA, so the sorting shows. Only product 1200
    // uses the macro "deck"; it takes type, name, uninstaller and rules from there and brings its
    // own properties.
    load(R"({
        "version": "17",
        "self": {"sku": "UPDATER", "type": "tool"},
        "macros": {
            "deck": {"type": "plugin", "name": "Deck", "get_resources": false,
                     "properties": {"folder": "Deck", "bits": "64"},
                     "uninstaller": {"mac": "<data>Corvane/<folder>/Uninstall.app;;<user><name>.app;", "win": "x"},
                     "uninstaller_min_version": "2.0.0",
                     "prefs_path": "<user>Library/Preferences/<sku>.plist",
                     "rules": [{"json": "<data>Corvane/<folder>/version.json"}]}
        },
        "scanner": [
            {"sku": "ZETA", "name": "Zeta", "macARM_patch_needed": true,
             "rules": [{"file": "/Applications/<name>.app"}]},
            {"product_id": 1200, "macro": "deck", "properties": {"bits": "32", "extra": "e"}},
            {"sku": "ALPHA", "type": "soft", "name": "Alpha", "get_resources": "false", "macARM_patch_needed": 1}
        ]
    })");
    EXPECT_EQ(scanner.GetDefinitionVersion(), "17");
    EXPECT_EQ(scanner.GetSelfKey(), ProductKey("UPDATER", "tool"));
    EXPECT_EQ(scanner.GetMacros().size(), 1u);
    // Keys compare as text, so "1200" comes before "ALPHA" and "ZETA", whatever their order in the
    // file.
    EXPECT_EQ(keysOf(scanner.GetProducts()),
              (std::vector<ProductKey>{{"1200", "plugin"}, {"ALPHA", "soft"}, {"ZETA", "soft"}}));

    const ScannedProduct& deck = scanner.GetProducts()[0];
    EXPECT_EQ(deck.name, "Deck");
    EXPECT_EQ(deck.installedVersion, "not_installed");
    EXPECT_FALSE(deck.getResources);
    EXPECT_FALSE(deck.macArmPatchNeeded);
    // Properties are merged one by one: "folder" comes from the macro, "bits" keeps its place but
    // takes the product's 32 instead of the macro's 64, and "extra" is added at the end.
    EXPECT_EQ(propertyList(deck), (std::vector<std::string>{"folder=Deck", "bits=32", "extra=e"}));
    // The "mac" text is expanded and split at ";". "<data>Corvane/<folder>/Uninstall.app" gives
    // the first path and "<user><name>.app" the second, while the empty pieces from ";;" and the
    // final ";" are dropped.
    EXPECT_EQ(deck.uninstallers,
              (std::vector<std::string>{"/Library/Corvane/Deck/Uninstall.app", "/home/tester/Deck.app"}));
    EXPECT_EQ(deck.uninstallerMinVersion, "2.0.0");
    // "<sku>" stands for the product's id even when the product is identified by product_id, hence
    // 1200.
    EXPECT_EQ(deck.prefsPath, "/home/tester/Library/Preferences/1200.plist");
    EXPECT_FALSE(deck.hasUninstaller);
    EXPECT_EQ(deck.uninstallerIndex, 0u);

    const ScannedProduct& alpha = scanner.GetProducts()[1];
    // ALPHA writes its booleans as the text "false" and the number 1, and both forms are accepted.
    EXPECT_FALSE(alpha.getResources);
    EXPECT_TRUE(alpha.macArmPatchNeeded);
    EXPECT_TRUE(alpha.uninstallers.empty());
    EXPECT_TRUE(alpha.properties.empty());

    const ScannedProduct& zeta = scanner.GetProducts()[2];
    // ZETA leaves get_resources out, and the default is true. The default of macARM_patch_needed
    // is false, as the deck record shows.
    EXPECT_TRUE(zeta.getResources);
    EXPECT_TRUE(zeta.macArmPatchNeeded);

    EXPECT_TRUE(scanner.HasProduct(ProductKey("1200", "plugin")));
    EXPECT_FALSE(scanner.HasProduct(ProductKey("1200", "soft")));
    const auto& deckRules = scanner.GetFinders().at(ProductKey("1200", "plugin"));
    ASSERT_EQ(deckRules.Size(), 1u);
    // A cast to a reference throws std::bad_cast when the rule has another type, so this line
    // checks the kind of rule along with its path.
    EXPECT_EQ(dynamic_cast<const JsonVersionFinder&>(deckRules.At(0)).GetPath(), "/Library/Corvane/Deck/version.json");
    EXPECT_EQ(scanner.GetFinders().at(ProductKey("ALPHA", "soft")).Size(), 0u);

    // These lines are logged while the products are read, so they follow the file's order and not
    // the sorted one. A product without rules still gets its line, with a count of 0.
    EXPECT_EQ(log.messages("update_manager", LogLevel::Info),
              (std::vector<std::string>{"1 scan rules to find (ZETA,soft)", "1 scan rules to find (1200,plugin)",
                                        "0 scan rules to find (ALPHA,soft)"}));
    EXPECT_TRUE(warnings().empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(ScannerLoad, TheScannerMemberMayBeAnObject)
{
    // The member names "first" and "second" are ignored; the keys come from each product's sku,
    // and sorting puts A ahead of B.
    load(R"({"scanner": {"first": {"sku": "B", "name": "b"}, "second": {"sku": "A", "name": "a"}}})");
    EXPECT_EQ(keysOf(scanner.GetProducts()), (std::vector<ProductKey>{{"A", "soft"}, {"B", "soft"}}));
}

TEST_F(ScannerLoad, AnEmptyProductListLoads)
{
    // An empty list is a valid definition and logs no error, whereas a definition without the
    // "scanner" member does.
    load(R"({"scanner": []})");
    EXPECT_TRUE(scanner.GetProducts().empty());
    EXPECT_TRUE(errors().empty());
}

// One product definition with its expected outcome, which is either an accepted key or the warning
// that rejects it.
struct IdentityCase
{
    // Also becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // JSON text placed as the single element of the "scanner" list. It need not be an object; one
    // case passes a bare string.
    const char* product;
    const char* macro; // the macro "m", or nullptr
    const char* id; // nullptr: rejected
    // Must not be null even in rejected cases, because the expected warning is built from it.
    const char* type;
    const char* error; // the rejection's error text
};

// GoogleTest finds this through the namespace of its argument and shows the case's name in place
// of a dump of the struct's bytes.
void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }

// ScannerLoad already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ScannerIdentity : public ScannerLoad, public ::testing::WithParamInterface<IdentityCase>
{
};

// The identity is judged on product and macro together. A product_id of 5 with the macro's sku "M"
// counts as both and is rejected, while the unreadable "7x" gives way to the macro's 8. The text
// "0012" is read as a number and becomes the id "12".
TEST_P(ScannerIdentity, AcceptsExactlyOneIdentity)
{
    const IdentityCase& c = GetParam();
    // The piece ends in ", " so that it can stand directly before the "scanner" member; without a
    // macro it is empty and the definition has no "macros" at all.
    const std::string macros = c.macro != nullptr ? std::string(R"("macros": {"m": )") + c.macro + "}, " : "";
    // The load has to succeed for rejected products too, since a bad product costs only itself and
    // a warning.
    load("{" + macros + R"("scanner": [)" + c.product + "]}");
    if (c.id != nullptr)
    {
        ASSERT_EQ(scanner.GetProducts().size(), 1u);
        EXPECT_EQ(only().id, c.id);
        EXPECT_EQ(only().type, c.type);
        EXPECT_TRUE(scanner.HasProduct(ProductKey(c.id, c.type)));
        EXPECT_TRUE(warnings().empty());
    }
    else
    {
        EXPECT_TRUE(scanner.GetProducts().empty());
        EXPECT_TRUE(scanner.GetFinders().empty());
        // Compares the whole list, so a second warning for the same product would fail the test.
        EXPECT_EQ(warnings(), std::vector<std::string>{std::string("Bad scanner definition for product '") + c.type
                                                       + "': " + c.error});
    }
}

// For rejected cases `type` holds the name the warning quotes: the product object's own name only.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerIdentity,
    ::testing::Values(
        IdentityCase{"ProductId", R"({"product_id": 12, "name": "A"})", nullptr, "12", "soft", ""},
        IdentityCase{"ProductIdAsText", R"({"product_id": "0012", "name": "A", "type": "fx"})", nullptr, "12", "fx",
                     ""},
        IdentityCase{"Sku", R"({"sku": "VD4", "name": "A", "type": "plugin"})", nullptr, "VD4", "plugin", ""},
        IdentityCase{"FromTheMacro", R"({"macro": "m"})", R"({"sku": "M", "type": "fx", "name": "From macro"})",
                     "M", "fx", ""},
        IdentityCase{"ProductOverridesMacro", R"({"macro": "m", "product_id": 7, "type": "soft"})",
                     R"({"product_id": 8, "type": "fx", "name": "N"})", "7", "soft", ""},
        IdentityCase{"BadIdFallsBackToTheMacro", R"({"macro": "m", "product_id": "7x"})",
                     R"({"product_id": 8, "name": "N"})", "8", "soft", ""},
        IdentityCase{"NotAnInteger", R"({"product_id": "12a", "name": "A"})", nullptr, nullptr, "A",
                     identityError.c_str()},
        IdentityCase{"Fraction", R"({"product_id": 1.5, "name": "A"})", nullptr, nullptr, "A", identityError.c_str()},
        IdentityCase{"OutOfRange", R"({"product_id": 99999999999, "name": "A"})", nullptr, nullptr, "A",
                     identityError.c_str()},
        IdentityCase{"Both", R"({"product_id": 12, "sku": "X", "name": "A"})", nullptr, nullptr, "A",
                     identityError.c_str()},
        IdentityCase{"Neither", R"({"name": "A"})", nullptr, nullptr, "A", identityError.c_str()},
        IdentityCase{"SkuFromMacroIdFromProduct", R"({"macro": "m", "product_id": 5, "name": "A"})",
                     R"({"sku": "M"})", nullptr, "A", identityError.c_str()},
        IdentityCase{"NameOnlyInTheMacro", R"({"macro": "m"})", R"({"name": "Macro name"})", nullptr, "",
                     identityError.c_str()},
        IdentityCase{"NoName", R"({"sku": "X"})", nullptr, nullptr, "", "No such node (name)"},
        IdentityCase{"NotAnObject", R"("VD4")", nullptr, nullptr, "", identityError.c_str()},
        IdentityCase{"BadBoolean", R"({"sku": "X", "name": "A", "get_resources": "yes"})", nullptr, nullptr, "A",
                     "conversion of data to type \"b\" failed"}),
    [](const ::testing::TestParamInfo<IdentityCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(ScannerLoad, RejectedProductsDoNotStopTheOthers)
{
    // The broken product stands in the middle, which shows that reading goes on after it. The
    // warning quotes its name because it has no usable id.
    load(R"({"scanner": [{"sku": "A", "name": "a"}, {"name": "broken"}, {"sku": "C", "name": "c"}]})");
    EXPECT_EQ(keysOf(scanner.GetProducts()), (std::vector<ProductKey>{{"A", "soft"}, {"C", "soft"}}));
    EXPECT_EQ(warnings(), std::vector<std::string>{"Bad scanner definition for product 'broken': " + identityError});
}

TEST_F(ScannerLoad, ALaterMacroOfTheSameNameReplacesTheEarlier)
{
    // The JSON text holds the member "m" twice. The reader accepts this, and the later one takes
    // the place of the earlier in the macro table.
    load(R"({"macros": {"m": {"name": "first"}, "m": {"name": "second"}},
             "scanner": [{"sku": "A", "macro": "m"}]})");
    EXPECT_EQ(scanner.GetMacros().size(), 1u);
    EXPECT_EQ(only().name, "second");
}

TEST_F(ScannerLoad, UninstallerTextsExpandFolderMacrosBeforePlaceholders)
{
    // In the uninstaller text folder macros go first, giving "<where>x;/Library/y", and only then
    // does "<where>" turn into "<data>", which nothing expands any more. In the rule path
    // "<where>" is replaced early enough for its "<data>" to become "/Library/" as well.
    load(R"({"scanner": [{"sku": "A", "name": "Alpha", "properties": {"where": "<data>"},
             "uninstaller": "<where>x;<data>y",
             "rules": [{"file": "<where>Alpha.app"}]}]})");
    // A folder macro brought in by a property stays in the uninstaller text, but not in a rule path.
    EXPECT_EQ(only().uninstallers, (std::vector<std::string>{"<data>x", "/Library/y"}));
    EXPECT_EQ(dynamic_cast<const FileVersionFinder&>(scanner.GetFinders().at(ProductKey("A", "soft")).At(0)).GetPath(),
              "/Library/Alpha.app");
}

TEST_F(ScannerLoad, UninstallerTextsPickThePlatformsMember)
{
    // The "mac" text has separators at the start, in the middle and at the end, and just the two
    // real paths may remain.
    const std::string text = R"({"scanner": [{"sku": "A", "name": "a",
        "uninstaller": {"mac": ";/m1;;/m2;", "win": "C:/w"},
        "prefs_path": {"win": "C:/p"},
        "uninstaller_min_version": {"mac": "1.0.0"}}]})";
    load(text, "mac");
    EXPECT_EQ(only().uninstallers, (std::vector<std::string>{"/m1", "/m2"}));
    EXPECT_EQ(only().uninstallerMinVersion, "1.0.0");
    EXPECT_EQ(only().prefsPath, "") << "an object without the platform's member has no text";
    // The same definition read for another platform now takes the "win" members, including the
    // prefs_path that was empty before.
    load(text, "win");
    EXPECT_EQ(only().uninstallers, (std::vector<std::string>{"C:/w"}));
    EXPECT_EQ(only().prefsPath, "C:/p");
}

TEST_F(ScannerLoad, PlatformRulesComeBeforeTheCommonOnes)
{
    const std::string text = R"({"scanner": [{"sku": "A", "name": "a",
        "rules": [{"json": "/common.json"}],
        "rules_mac": [{"file": "/mac.app"}, {"json": "/mac.json"}],
        "rules_win": [{"regkey": ["k", "v"]}]}]})";
    // The common rule stands first in the file, yet it has to end up last: both "rules_mac"
    // entries come before it, and "rules_win" is left out.
    load(text, "mac");
    const auto& set = scanner.GetFinders().at(ProductKey("A", "soft"));
    ASSERT_EQ(set.Size(), 3u);
    EXPECT_EQ(dynamic_cast<const FileVersionFinder&>(set.At(0)).GetPath(), "/mac.app");
    EXPECT_EQ(dynamic_cast<const JsonVersionFinder&>(set.At(1)).GetPath(), "/mac.json");
    EXPECT_EQ(dynamic_cast<const JsonVersionFinder&>(set.At(2)).GetPath(), "/common.json");
    EXPECT_TRUE(log.has("update_manager", LogLevel::Info, "3 scan rules to find (A,soft)"));

    // With an empty platform name only the common list counts. This load replaces the scanner's
    // contents, so the reference "set" must not be used from here on and the rules are looked up
    // again.
    load(text, "");
    const auto& common = scanner.GetFinders().at(ProductKey("A", "soft"));
    ASSERT_EQ(common.Size(), 1u);
    EXPECT_EQ(dynamic_cast<const JsonVersionFinder&>(common.At(0)).GetPath(), "/common.json");
}

TEST_F(ScannerLoad, RuleListsAreTakenWholeFromTheProductOrTheMacro)
{
    // "rules" and "rules_mac" are each decided on their own. OWN has an empty "rules", which hides
    // the macro's list, but still inherits "rules_mac". MIX replaces "rules_mac" and inherits
    // "rules". Entries of one list are never mixed from both places.
    load(R"({"macros": {"m": {"rules": [{"json": "/macro.json"}], "rules_mac": [{"file": "/macro.app"}]}},
        "scanner": [
            {"sku": "OWN", "name": "a", "macro": "m", "rules": []},
            {"sku": "MIX", "name": "b", "macro": "m", "rules_mac": [{"file": "/own.app"}]},
            {"sku": "INHERIT", "name": "c", "macro": "m"}]})");
    const auto paths = [&](const char* sku) {
        std::vector<std::string> list;
        const auto& set = scanner.GetFinders().at(ProductKey(sku, "soft"));
        // The cast also succeeds for the json rules, so JsonVersionFinder is a kind of
        // FileVersionFinder and one loop can read the paths of both.
        for (std::size_t i = 0; i < set.Size(); ++i)
            list.push_back(dynamic_cast<const FileVersionFinder&>(set.At(i)).GetPath());
        return list;
    };
    EXPECT_EQ(paths("OWN"), (std::vector<std::string>{"/macro.app"}));
    EXPECT_EQ(paths("MIX"), (std::vector<std::string>{"/own.app", "/macro.json"}));
    EXPECT_EQ(paths("INHERIT"), (std::vector<std::string>{"/macro.app", "/macro.json"}));
}

TEST_F(ScannerLoad, BadRulesAreSkippedWithTheirWarnings)
{
    // Four of the five rules are unusable but only three warnings come, because the empty object
    // is skipped silently. The regkey lists fail with one text and with four.
    load(R"({"scanner": [{"sku": "A", "name": "a", "rules": [
        {"exe": "/a"}, {"regkey": ["one"]}, {}, {"regkey": ["a", "b", "c", "d"]}, {"json": "/ok.json"}]}]})");
    EXPECT_EQ(scanner.GetFinders().at(ProductKey("A", "soft")).Size(), 1u);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Could not add Unknown Rule 'exe'",
                              "Missing a string in RegkeyVersionFinder definition in json 'regkey'",
                              "Missing a string in RegkeyVersionFinder definition in json 'regkey'",
                          }));
}

TEST_F(ScannerLoad, ARegKeyTextThatIsNotUtf8EndsTheLoadInOrder)
{
    // The JSON reader lets overlong forms and encoded surrogates through; the rule is skipped.
    load("{\"scanner\": [{\"sku\": \"A\", \"name\": \"a\", \"rules\": ["
         "{\"regkey\": [\"HKLM\\\\Soft\xc0\xafware\", \"x\"]}, {\"regkey\": [\"k\", \"v\", \"\xed\xa0\x80\"]},"
         "{\"regkey\": [\"ok\", \"\\u00e9\"]}]},"
         "{\"sku\": \"B\", \"name\": \"b\"}]}");
    // The bad texts cost only their own rules: product A stays, and B after it is still read.
    EXPECT_EQ(keysOf(scanner.GetProducts()), (std::vector<ProductKey>{{"A", "soft"}, {"B", "soft"}}));
    const auto& set = scanner.GetFinders().at(ProductKey("A", "soft"));
    ASSERT_EQ(set.Size(), 1u);
    // The escape in the file arrives as one wide character, which shows the conversion from UTF-8.
    EXPECT_EQ(dynamic_cast<const RegKeyVersionFinder&>(set.At(0)).GetSecond(), L"\u00e9");
    // The warnings count texts from 1, so "Text 3" is the third string of the list.
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "Text 1 of RegkeyVersionFinder definition in json 'regkey' is not valid UTF-8",
                  "Text 3 of RegkeyVersionFinder definition in json 'regkey' is not valid UTF-8",
              }));
    // The one remaining rule finds no version here, and scanning with it must still end normally.
    EXPECT_EQ(scanner.ScanProduct(ProductKey("A", "soft")).installedVersion, "not_installed");

    // Bytes the reader itself refuses fail the whole load.
    const std::string path = definition("{\"scanner\": [{\"sku\": \"A\", \"name\": \"a\", "
                                        "\"rules\": [{\"regkey\": [\"Soft\xc3\x28ware\", \"x\"]}]}]}");
    // The byte c3 announces a continuation byte but "(" follows, so the reader gives up on the
    // file and the products of the first load are cleared.
    EXPECT_FALSE(scanner.Load(path));
    EXPECT_TRUE(scanner.GetProducts().empty());
    // The path appears twice, once from the scanner's own text and once from the reader's message,
    // which adds the line number in brackets. The leading space belongs to the logged text.
    EXPECT_EQ(errors(), std::vector<std::string>{" Caught exception while parsing json file " + path + ": " + path
                                                 + "(1): invalid code sequence"});
}

TEST_F(ScannerLoad, WrongTypesGiveEmptyValuesNotCrashes)
{
    // A name that is an object counts as present but empty, so product A is accepted. A "macro"
    // that is a list names no macro and does not throw. The last three elements are not objects
    // and are rejected one by one.
    load(R"({"version": {"x": 1}, "macros": "none",
        "scanner": [
            {"sku": "A", "name": {"first": "x"}, "macro": ["m"], "properties": "text",
             "uninstaller": ["/a", "/b"], "prefs_path": 5, "rules": "not a list",
             "rules_mac": {"one": {"file": "/x.app"}}},
            5, [1, 2], null]})");
    EXPECT_EQ(scanner.GetDefinitionVersion(), "");
    EXPECT_TRUE(scanner.GetMacros().empty());
    const ScannedProduct& a = only();
    EXPECT_EQ(a.name, "");
    EXPECT_TRUE(a.properties.empty());
    EXPECT_TRUE(a.uninstallers.empty());
    // JSON numbers are read as text, so 5 is a usable value here.
    EXPECT_EQ(a.prefsPath, "5");
    // The one rule comes from "rules_mac", whose object members are walked like list elements; the
    // text in "rules" gives none.
    EXPECT_EQ(scanner.GetFinders().at(ProductKey("A", "soft")).Size(), 1u);
    EXPECT_EQ(warnings().size(), 3u);
    for (const auto& warning : warnings())
        EXPECT_EQ(warning, "Bad scanner definition for product '': " + identityError);
}

TEST_F(ScannerLoad, DuplicateKeysAreReportedOnceAndBothKept)
{
    // Two keys occur twice, (A,soft) and (B,soft). The product b3 has the type "fx" and therefore
    // a key of its own.
    load(R"({"scanner": [
        {"sku": "B", "name": "b1", "rules": [{"json": "/b1.json"}]},
        {"sku": "A", "name": "a1"},
        {"sku": "B", "name": "b2", "rules": [{"json": "/b2.json"}, {"file": "/b2.app"}]},
        {"sku": "A", "name": "a2"},
        {"sku": "B", "name": "b3", "type": "fx"}]})");
    ASSERT_EQ(scanner.GetProducts().size(), 5u);
    std::vector<std::string> names;
    for (const auto& p : scanner.GetProducts())
        names.push_back(p.name);
    // "fx" sorts before "soft"; equal keys keep their order.
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "b3", "b1", "b2"}));
    // One error is logged although two keys are duplicated, and it names A, the first of them in
    // sorted order.
    EXPECT_EQ(errors(), std::vector<std::string>{"Duplicate product in scanner file! sku: A type: soft"});
    // Rules of equal keys are pooled: one from b1 and two from b2 make three.
    EXPECT_EQ(scanner.GetFinders().at(ProductKey("B", "soft")).Size(), 3u);
    EXPECT_TRUE(log.has("update_manager", LogLevel::Info, "3 scan rules to find (B,soft)"));
    // A scan by key picks the first of the equal records, which is the one that stood first in the
    // file.
    EXPECT_EQ(scanner.ScanProduct(ProductKey("B", "soft")).name, "b1");
}

TEST_F(ScannerLoad, AnUnknownMacroThrowsAndKeepsWhatWasRead)
{
    // Z and A can be read before B names a macro that does not exist; C stands after it and is not
    // reached.
    const std::string path = definition(R"({"macros": {"m": {"name": "M"}}, "scanner": [
        {"sku": "Z", "name": "z"}, {"sku": "A", "macro": "m"},
        {"sku": "B", "macro": "nope"}, {"sku": "C", "name": "c"}]})");
    // Caught by hand because the message is checked as well, which EXPECT_THROW does not allow.
    try
    {
        scanner.Load(path);
        FAIL() << "no exception";
    }
    catch (const Corvane::CException& e)
    {
        // what() adds the source position in brackets after the text, so only the start is
        // compared and the file name is searched for. The logged error carries the text without
        // the position.
        const std::string what = e.what();
        const std::string message = "Scanner definition file: Unknown macro nope(";
        EXPECT_EQ(what.substr(0, message.size()), message);
        EXPECT_NE(what.find("Scanner.cpp:"), std::string::npos) << what;
    }
    EXPECT_EQ(errors(), std::vector<std::string>{"Scanner definition file: Unknown macro nope"});
    // Z still comes before A: the exception leaves Load() before the products are sorted.
    EXPECT_EQ(keysOf(scanner.GetProducts()), (std::vector<ProductKey>{{"Z", "soft"}, {"A", "soft"}}));
    EXPECT_FALSE(scanner.IsLoaded());
    // The products read so far can be scanned even though IsLoaded() is false, and A has its name
    // from the macro.
    EXPECT_EQ(scanner.ScanProduct(ProductKey("A", "soft")).name, "M");

    // The constructor loads the file itself and lets the exception through, so a caller that
    // passes a path has to expect it.
    EXPECT_THROW(Scanner(path, "mac"), Corvane::CException);
}

TEST_F(ScannerLoad, AMissingFileKeepsWhatAnEarlierLoadBrought)
{
    load(R"({"version": "3", "scanner": [{"sku": "A", "name": "a"}]})");
    // Only builds the path; no file is created.
    const std::string missing = folder.file("missing.json");
    EXPECT_FALSE(scanner.Load(missing));
    // IsLoaded() tells about the latest attempt, so it is false while the products and version of
    // the earlier load are still there.
    EXPECT_FALSE(scanner.IsLoaded());
    EXPECT_EQ(scanner.GetProducts().size(), 1u);
    EXPECT_EQ(scanner.GetDefinitionVersion(), "3");
    EXPECT_EQ(warnings(), std::vector<std::string>{"Could not find scanner definition file: " + missing});

    Scanner fresh(missing, "mac");
    EXPECT_FALSE(fresh.IsLoaded());
    EXPECT_TRUE(fresh.GetProducts().empty());
}

TEST_F(ScannerLoad, AFailingStatusQueryKeepsEverythingSilently)
{
    load(R"({"scanner": [{"sku": "A", "name": "a"}]})");
    // Drops the line about scan rules that the load logged, so that an empty log afterwards means
    // the failing calls were silent.
    log.clear();
    // A link that points to itself cannot be resolved, so asking for its status ends in an error
    // and not in "not found".
    boost::filesystem::create_symlink(folder.file("loop"), folder.file("loop"));
    const std::string plainFile = folder.write("plain", "x");
    // The second path has a name of 300 characters, more than common file systems allow, which is
    // another way to make the status query fail.
    for (const std::string& path : {folder.file("loop"), folder.file(std::string(300, 'n'))})
    {
        EXPECT_FALSE(scanner.Load(path));
        EXPECT_EQ(scanner.GetProducts().size(), 1u);
    }
    EXPECT_TRUE(log.entries().empty());
    // Below a plain file: not there.
    EXPECT_FALSE(scanner.Load(plainFile + "/definition.json"));
    EXPECT_EQ(warnings(), std::vector<std::string>{"Could not find scanner definition file: " + plainFile
                                                   + "/definition.json"});
}

// One way of making an existing path unreadable as a definition, with the error it must lead to.
struct BrokenFile
{
    const char* name;
    // A function, because the file has to be made inside the temporary folder of the running test,
    // which does not exist yet when the table is set up.
    std::function<std::string(const TempFolder&)> make; // returns the path
    // Only a part of the message, since the full text also contains the path.
    const char* errorText;
};

void PrintTo(const BrokenFile& c, std::ostream* out) { *out << c.name; }

class ScannerBrokenDefinition : public ScannerLoad, public ::testing::WithParamInterface<BrokenFile>
{
};

TEST_P(ScannerBrokenDefinition, FailsTheLoadAndClearsTheScanner)
{
    // Fills version, self key, macros and products first, so that the checks below show each of
    // them being cleared. A missing file, by contrast, leaves them alone.
    load(R"({"version": "3", "self": {"sku": "S"}, "macros": {"m": {}}, "scanner": [{"sku": "A", "name": "a"}]})");
    const std::string path = GetParam().make(folder);
    EXPECT_FALSE(scanner.Load(path));
    EXPECT_FALSE(scanner.IsLoaded());
    EXPECT_TRUE(scanner.GetProducts().empty());
    EXPECT_TRUE(scanner.GetFinders().empty());
    EXPECT_TRUE(scanner.GetMacros().empty());
    EXPECT_EQ(scanner.GetDefinitionVersion(), "");
    EXPECT_EQ(scanner.GetSelfKey(), ProductKey());
    const auto lines = errors();
    // Stops here unless there is exactly one error, because the next checks read lines[0].
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = " Caught exception while parsing json file " + path + ": ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(lines[0].find(GetParam().errorText), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerBrokenDefinition,
    ::testing::Values(
        BrokenFile{"Truncated",
                   [](const TempFolder& f) { return f.write("d.json", R"({"scanner": [{"sku": "A", "na)"); },
                   "unterminated string"},
        BrokenFile{"Unbalanced", [](const TempFolder& f) { return f.write("d.json", R"({"scanner": [}])"); },
                   "expected value"},
        BrokenFile{"TrailingGarbage", [](const TempFolder& f) { return f.write("d.json", R"({"scanner": []} x)"); },
                   "garbage after data"},
        BrokenFile{"Empty", [](const TempFolder& f) { return f.write("d.json", ""); }, "expected value"},
        BrokenFile{"Binary",
                   [](const TempFolder& f) { return f.write("d.json", std::string("\0\x01\xff{", 4)); },
                   "expected value"},
        BrokenFile{"AFolder",
                   [](const TempFolder& f) {
                       // A folder passes the check that the path exists, so the failure comes only
                       // when it is opened as a file.
                       boost::filesystem::create_directories(f.file("d.json"));
                       return f.file("d.json");
                   },
                   "cannot open file"},
        BrokenFile{"TooLarge",
                   [](const TempFolder& f) {
                       // The padding alone has the length of the limit, and the JSON around it
                       // pushes the file over. The text is otherwise valid, so only its size can
                       // be the reason for the error.
                       return f.write("d.json", R"({"scanner": [], "pad": ")" + std::string(maxJsonFileSize, ' ')
                                                    + "\"}");
                   },
                   "file too large"},
        BrokenFile{"DeeplyNested",
                   [](const TempFolder& f) {
                       // The brackets are balanced, so depth is the only thing wrong, and at about
                       // 200,000 characters the file has to stay under the size limit for this
                       // error to appear.
                       return f.write("d.json", R"({"scanner": )" + std::string(100000, '[')
                                                    + std::string(100000, ']') + "}");
                   },
                   "nesting too deep"}),
    [](const ::testing::TestParamInfo<BrokenFile>& testCase) { return std::string(testCase.param.name); });

TEST_F(ScannerLoad, WithoutAProductListTheLoadSucceedsEmpty)
{
    // The load counts as successful and keeps version, self key and macros; only the error line
    // tells that there are no products. The self entry has no type and gets "soft".
    load(R"({"version": "4", "self": {"product_id": 3}, "macros": {"m": {}}})");
    EXPECT_EQ(scanner.GetDefinitionVersion(), "4");
    EXPECT_EQ(scanner.GetSelfKey(), ProductKey("3", "soft"));
    EXPECT_EQ(scanner.GetMacros().size(), 1u);
    EXPECT_TRUE(scanner.GetProducts().empty());
    EXPECT_EQ(errors(),
              std::vector<std::string>{"'scanner' node not found in scanner definition file: No such node (scanner)"});
}

TEST_F(ScannerLoad, ABadSelfStopsBeforeTheMacrosAndProducts)
{
    // The members are read in the order version, self, macros, products. The self entry has both
    // identities and fails, so the version is kept and the rest stays empty, while Load() still
    // returns true.
    load(R"({"version": "5", "self": {"sku": "S", "product_id": 1}, "macros": {"m": {}},
             "scanner": [{"sku": "A", "name": "a"}]})");
    EXPECT_EQ(scanner.GetDefinitionVersion(), "5");
    EXPECT_EQ(scanner.GetSelfKey(), ProductKey());
    EXPECT_TRUE(scanner.GetMacros().empty());
    EXPECT_TRUE(scanner.GetProducts().empty());
    // The same leading text is used as for a missing list; the actual cause follows after the
    // colon.
    EXPECT_EQ(errors(),
              std::vector<std::string>{"'scanner' node not found in scanner definition file: " + identityError});
}

TEST_F(ScannerLoad, ALargeDefinitionLoadsSorted)
{
    std::string text = R"({"macros": {"m": {"type": "fx", "rules": [{"json": "<data><sku>.json"}]}}, "scanner": [)";
    const int count = 5000;
    // Counts down, so the products stand in the opposite order of their numbers and have to be
    // sorted.
    for (int i = count; i > 0; --i)
        text += R"({"product_id": )" + std::to_string(i) + R"(, "macro": "m", "name": "P)" + std::to_string(i)
              + R"(", "properties": {"p": ")" + std::string(200, 'x') + "\"}}" + (i > 1 ? "," : "");
    text += "]}";
    // Guards the test itself: a larger text would be refused for its size and the sorting would
    // not be reached.
    ASSERT_LT(text.size(), maxJsonFileSize);
    load(text);
    ASSERT_EQ(scanner.GetProducts().size(), static_cast<std::size_t>(count));
    // Compares keys as text, where "10" comes before "2"; a check by number would fail here.
    EXPECT_TRUE(std::is_sorted(scanner.GetProducts().begin(), scanner.GetProducts().end(),
                               [](const ScannedProduct& a, const ScannedProduct& b) {
                                   return ProductKey(a.id, a.type) < ProductKey(b.id, b.type);
                               }));
    EXPECT_EQ(scanner.GetProducts().front().id, "1");
    EXPECT_EQ(scanner.GetFinders().size(), static_cast<std::size_t>(count));
    // One line per product and no other Info line, so the load itself adds no summary at this
    // level.
    EXPECT_EQ(log.messages("update_manager", LogLevel::Info).size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(errors().empty());
}

} // namespace
