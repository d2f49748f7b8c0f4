// Scanning products on real folder trees: installed versions, uninstaller availability and the log lines
// of a scan.
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/scanner/ScannerTestSupport.h"
#include "updatemanager/src/scanner/Scanner.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace Corvane::UpdateManager;
using Corvane::LogLevel;
using Corvane::Testing::LogCapture;
using Corvane::Testing::ScopedEnv;
using Corvane::Testing::TempFolder;
using ScannerTest::scannerLogCategories;
using ScannerTest::writeBundleWithVersions;

// HOME points into the temporary folder, so a rule path such as "<user>a.json" leads to a file
// that the test itself writes with folder.write("a.json", ...).
class ScannerScan : public ::testing::Test
{
protected:
    // The rules find products under the test's home folder ("<user>").
    void load(const std::string& products, const std::string& platform = "mac")
    {
        // The products text is one or more JSON objects separated by commas. The constructor does
        // the loading here and returns nothing, hence the check of IsLoaded() afterwards.
        scanner = Scanner(folder.write("definition.json", R"({"scanner": [)" + products + "]}"), platform);
        ASSERT_TRUE(scanner.IsLoaded());
    }

    // Gives the scanner's own record, as opposed to the one that ScanProduct() returns. It
    // compares the id only and takes the first match. The reference must not be kept across
    // another load.
    const ScannedProduct& stored(const std::string& sku)
    {
        for (const auto& p : scanner.GetProducts())
            if (p.id == sku)
                return p;
        throw std::runtime_error("no product " + sku);
    }

    LogCapture log{scannerLogCategories};
    TempFolder folder;
    // Has to be declared after the folder, since its initial value is read from there.
    ScopedEnv home{"HOME", folder.path().string()};
    Scanner scanner{std::string(), "mac"};
};

TEST_F(ScannerScan, FindsTheInstalledVersionAndLogsTheSearch)
{
    load(R"({"sku": "VD4", "name": "Velden Deck", "rules": [{"file": "<user>Applications/<name>.app"}]})");
    const std::string app = writeBundleWithVersions(folder, "Applications/Velden Deck.app", "4.1.7", "");
    // Removes the load's line about scan rules, so the list of Info lines below holds just the two
    // of the scan.
    log.clear();
    const ScannedProduct record = scanner.ScanProduct(ProductKey("VD4", "soft"));
    EXPECT_EQ(record.id, "VD4");
    EXPECT_EQ(record.name, "Velden Deck");
    EXPECT_EQ(record.installedVersion, "4.1.7");
    // ScanProduct() writes its result into the scanner's list as well as returning it.
    EXPECT_EQ(stored("VD4").installedVersion, "4.1.7") << "the stored record keeps the scan's result";
    EXPECT_EQ(log.messages("update_manager", LogLevel::Info),
              (std::vector<std::string>{"Searching for (VD4, soft)", "Searching for VD4, Found Velden Deck/4.1.7"}));
    EXPECT_TRUE(log.has("update_manager", LogLevel::Debug, "FileVersion: Found version 4.1.7 for item " + app));
}

TEST_F(ScannerScan, EachScanLooksAgain)
{
    // The file is created, damaged and removed between the scans, all with one load, so any
    // remembered result would show up as a wrong version.
    load(R"({"sku": "VD4", "name": "Deck", "rules": [{"json": "<user>Deck/version.json"}]})");
    const ProductKey key("VD4", "soft");
    EXPECT_EQ(scanner.ScanProduct(key).installedVersion, "not_installed");
    const std::string file = folder.write("Deck/version.json", R"({"version": "1.0.3"})");
    EXPECT_EQ(scanner.ScanProduct(key).installedVersion, "1.0.3");
    // Cuts the JSON off in the middle. A file that is there but cannot be read gives "unknown",
    // while an absent one gives "not_installed".
    folder.write("Deck/version.json", R"({"version": )");
    EXPECT_EQ(scanner.ScanProduct(key).installedVersion, "unknown");
    boost::filesystem::remove(file);
    EXPECT_EQ(scanner.ScanProduct(key).installedVersion, "not_installed");
    EXPECT_EQ(stored("VD4").installedVersion, "not_installed");
}

TEST_F(ScannerScan, LeavesTheEmptyTextForAnUnusableBundleVersion)
{
    load(R"({"sku": "A", "name": "A", "rules": [{"file": "<user>A.app"}]})");
    writeBundleWithVersions(folder, "A.app", "1.2", "1.2.0");
    // The empty text is a third outcome next to "unknown" and "not_installed", and the log line
    // then ends right after the slash.
    EXPECT_EQ(scanner.ScanProduct(ProductKey("A", "soft")).installedVersion, "");
    EXPECT_TRUE(log.has("update_manager", LogLevel::Info, "Searching for A, Found A/"));
}

TEST_F(ScannerScan, AnUnknownProductGivesAnEmptyRecord)
{
    load(R"({"sku": "A", "name": "A", "rules": [{"file": "<user>A.app"}]})");
    // The id is known but only with the type "soft"; both parts of the key must match.
    const ScannedProduct record = scanner.ScanProduct(ProductKey("A", "plugin"));
    EXPECT_EQ(record.id, "A");
    EXPECT_EQ(record.type, "plugin");
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.installedVersion, "not_installed");
    // The search line is the last one, so no "Found" line is logged for a key that is not in the
    // list.
    EXPECT_EQ(log.messages("update_manager", LogLevel::Info).back(), "Searching for (A, plugin)");
}

TEST_F(ScannerScan, PlatformRulesDecideFirst)
{
    const std::string product = R"({"sku": "A", "name": "A",
        "rules": [{"json": "<user>common.json"}], "rules_mac": [{"json": "<user>mac.json"}]})";
    // Both files exist, so the version found tells which rule was asked first: 2.0.0 with the
    // platform's rules in front, 1.0.0 with the common rule alone.
    folder.write("common.json", R"({"version": "1.0.0"})");
    folder.write("mac.json", R"({"version": "2.0.0"})");
    load(product, "mac");
    EXPECT_EQ(scanner.ScanProduct(ProductKey("A", "soft")).installedVersion, "2.0.0");
    load(product, "");
    EXPECT_EQ(scanner.ScanProduct(ProductKey("A", "soft")).installedVersion, "1.0.0");
}

TEST_F(ScannerScan, OffersTheFirstUninstallerThatExistsOnceInstalled)
{
    // After the empty piece is dropped the list is missing.app, Uninstall A.app, other.app, which
    // makes "Uninstall A.app" index 1.
    load(R"({"sku": "A", "name": "A", "rules": [{"json": "<user>a.json"}],
             "uninstaller": "<user>missing.app;;<user>Uninstall A.app;<user>other.app"})");
    // This uninstaller is a folder and the next one a plain file; either kind counts as existing.
    folder.write("Uninstall A.app/Contents/MacOS/run", "#!");
    folder.write("other.app", "x");
    EXPECT_FALSE(stored("A").hasUninstaller) << "not installed at load";
    // The uninstallers are there already, but a.json is not, so the product is not installed and
    // none is offered.
    EXPECT_FALSE(scanner.ScanProduct(ProductKey("A", "soft")).hasUninstaller);
    folder.write("a.json", R"({"version": "3.0.0"})");
    const ScannedProduct record = scanner.ScanProduct(ProductKey("A", "soft"));
    EXPECT_TRUE(record.hasUninstaller);
    EXPECT_EQ(record.uninstallerIndex, 1u);
    EXPECT_TRUE(stored("A").hasUninstaller);
}

TEST_F(ScannerScan, ScanAllLooksAtEveryProductAndTimesTheRun)
{
    // Listed as B, A, C, but the results come back in key order. C has no rules and therefore
    // stays "not_installed".
    load(R"({"sku": "B", "name": "B", "rules": [{"json": "<user>b.json"}]},
            {"sku": "A", "name": "A", "rules": [{"json": "<user>a.json"}]},
            {"sku": "C", "name": "C"})");
    folder.write("b.json", R"({"version": "2.2.2"})");
    folder.write("a.json", R"({"version": "1.1.1"})");
    log.clear();
    const std::vector<ScannedProduct> all = scanner.ScanAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].installedVersion, "1.1.1");
    EXPECT_EQ(all[1].installedVersion, "2.2.2");
    EXPECT_EQ(all[2].installedVersion, "not_installed");
    EXPECT_EQ(stored("B").installedVersion, "2.2.2");
    // A complete scan logs one line in place of the search lines that ScanProduct() writes for a
    // single product.
    EXPECT_EQ(log.messages("update_manager", LogLevel::Info), std::vector<std::string>{"Complete Scan"});
    const auto timing = log.messages("timing", LogLevel::Info);
    ASSERT_EQ(timing.size(), 1u);
    const std::string prefix = "Complete Scan : ";
    const std::string suffix = " ms";
    // Makes sure that at least one character stands between prefix and suffix; otherwise the
    // subtraction below could wrap around.
    ASSERT_GT(timing[0].size(), prefix.size() + suffix.size()) << timing[0];
    EXPECT_EQ(timing[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(timing[0].substr(timing[0].size() - suffix.size()), suffix);
    // Cuts out the middle part, so "Complete Scan : 12 ms" leaves "12", which may hold digits
    // only.
    const std::string number = timing[0].substr(prefix.size(), timing[0].size() - prefix.size() - suffix.size());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << timing[0];
}

// ---------------------------------------------------------------------------------------------------------

struct UninstallerCase
{
    const char* name;
    const char* installed;
    // An empty text means that there is no minimum.
    const char* minimum;
    std::vector<std::string> paths; // "+" prefix: the path exists
    bool expected;
    // The expected uninstallerIndex, which is 0 whenever no uninstaller is offered.
    std::uint64_t index;
};

void PrintTo(const UninstallerCase& c, std::ostream* out) { *out << c.name; }

class ScannerUninstaller : public ::testing::TestWithParam<UninstallerCase>
{
};

// Versions are compared number by number: 1.10.0 is above 1.9.9, and 1.2 equals 1.2.0. "unknown"
// falls below a minimum of 1.0.0 but passes when there is none, and the unreadable minimum "x.y"
// counts as zero.
TEST_P(ScannerUninstaller, DecidesFromVersionsAndPaths)
{
    const UninstallerCase& c = GetParam();
    TempFolder folder;
    ScannedProduct product;
    product.installedVersion = c.installed;
    product.uninstallerMinVersion = c.minimum;
    // Both results start out wrong, the flag inverted and the index at 9, so CheckUninstaller()
    // has to set them in each case, including those that offer nothing.
    product.hasUninstaller = !c.expected;
    product.uninstallerIndex = 9;
    for (const auto& path : c.paths)
    {
        // Reads the first character, so a path in the table must not be empty.
        const bool exists = path[0] == '+';
        const std::string name = exists ? path.substr(1) : path;
        if (exists)
            boost::filesystem::create_directories(folder.file(name));
        product.uninstallers.push_back(folder.file(name));
    }
    // A static function that works on the record alone, so no definition or scanner object is
    // needed.
    Scanner::CheckUninstaller(product);
    EXPECT_EQ(product.hasUninstaller, c.expected);
    EXPECT_EQ(product.uninstallerIndex, c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerUninstaller,
    ::testing::Values(
        UninstallerCase{"NoPaths", "1.0.0", "", {}, false, 0},
        UninstallerCase{"NotInstalled", "not_installed", "", {"+u"}, false, 0},
        UninstallerCase{"BelowTheMinimum", "1.1.9", "1.2.0", {"+u"}, false, 0},
        UninstallerCase{"EqualAsNumbers", "1.2", "1.2.0", {"+u"}, true, 0},
        UninstallerCase{"AboveTheMinimum", "1.10.0", "1.9.9", {"+u"}, true, 0},
        UninstallerCase{"UnknownIsBelowAnyMinimum", "unknown", "1.0.0", {"+u"}, false, 0},
        UninstallerCase{"UnknownWithoutMinimum", "unknown", "", {"+u"}, true, 0},
        UninstallerCase{"UnreadableMinimumIsZero", "1.0.0", "x.y", {"+u"}, true, 0},
        UninstallerCase{"FirstExistingWins", "2.0.0", "", {"a", "+b", "+c"}, true, 1},
        UninstallerCase{"NoneExists", "2.0.0", "", {"a", "b"}, false, 0}),
    [](const ::testing::TestParamInfo<UninstallerCase>& testCase) { return std::string(testCase.param.name); });

} // namespace
