/*
 * Pins down how the updater's arguments are parsed and how a stored relaunch argument is turned
 * back into a program path. A table of named cases feeds one parameterized test, and a second
 * small table checks the removal of quotes. The two belong together: parsing stores the relaunch
 * arguments in quotes, and the path is later taken from such a stored string.
 */
#include "app/CommandLine.h"
#include "app/Relaunch.h"

#include <gtest/gtest.h>

using namespace Corvane::Updater;

namespace {
// One row of the table. The fields after valid are compared only when valid is true, so rejected
// rows leave them empty.
struct ParseCase
{
    const char* name;
    std::vector<std::string> arguments;
    bool valid;
    std::string sku;
    std::string server;
    std::string affinity;
    std::vector<std::string> relaunch;
};
// GoogleTest finds this overload by argument type and shows the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
class CommandLineParsing : public ::testing::TestWithParam<ParseCase>
{
};
} // namespace

TEST_P(CommandLineParsing, Table)
{
    const ParseCase& c = GetParam();
    const CommandLine parsed = parseCommandLine(c.arguments);
    EXPECT_EQ(parsed.valid, c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(parsed.productSku, c.sku);
    EXPECT_EQ(parsed.serverUrl, c.server);
    EXPECT_EQ(parsed.affinity, c.affinity);
    EXPECT_EQ(parsed.relaunchArguments, c.relaunch);
}

// A row is valid only with a non-empty SKU given before a separating "--". A "--" that stands
// where an option's value is due is taken as that value. Relaunch arguments get a quote at each
// end that lacks one: "half with only its opening quote gains the closing one, an empty argument
// becomes two quotes, and a single quote stays as it is because it already both starts and ends
// with one. The row names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParsing,
    ::testing::Values(
        ParseCase{"NoArguments", {}, false, "", "", "", {}},
        ParseCase{"SkuWithoutValue", {"--product-sku"}, false, "", "", "", {}},
        ParseCase{"ServerOnly", {"--server", "X"}, false, "", "", "", {}},
        ParseCase{"AffinityValueMissing", {"--product-sku", "A", "--affinity"}, false, "", "", "", {}},
        ParseCase{"EmptySku", {"--product-sku", ""}, false, "", "", "", {}},
        ParseCase{"UnknownArgumentsIgnored", {"foo", "--product-sku", "A", "bar"}, true, "A", "", "", {}},
        ParseCase{"RepeatedOptionReplaces", {"--product-sku", "A", "--product-sku", "B"}, true, "B", "", "", {}},
        ParseCase{"ValueMayLookLikeAnOption", {"--product-sku", "--server"}, true, "--server", "", "", {}},
        ParseCase{"AllOptions",
                  {"--affinity", "staging", "--server", "https://h:8443/x", "--product-sku", "S"},
                  true, "S", "https://h:8443/x", "staging", {}},
        ParseCase{"OptionsAreCaseSensitive", {"--Product-Sku", "A", "--product-sku", "B"}, true, "B", "", "", {}},
        ParseCase{"RelaunchArgumentsAreQuoted",
                  {"--product-sku", "A", "--", "/p/App", "a", "--server", "b"},
                  true, "A", "", "", {"\"/p/App\"", "\"a\"", "\"--server\"", "\"b\""}},
        ParseCase{"DoubleDashSwallowsEverything", {"--", "x", "--product-sku", "A"}, false, "", "", "", {}},
        ParseCase{"QuotesAreNotDoubled",
                  {"--product-sku", "A", "--", "\"/p/My App.app\"", "\"half", "half\"", "", "\"", "--"},
                  true, "A", "", "", {"\"/p/My App.app\"", "\"half\"", "\"half\"", "\"\"", "\"", "\"--\""}},
        ParseCase{"DoubleDashAsOptionValue", {"--server", "--", "--product-sku", "A"}, true, "A", "--", "", {}}),
    [](const ::testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.name); });

// At most one quote goes from each end, so a path stored with two at each end keeps one. A lone
// quote is both first and last character and must give an empty path.
TEST(RelaunchPath, OneQuoteRemovedAtEachEnd)
{
    struct
    {
        const char* stored;
        const char* path;
    } cases[] = {{"\"/p/App\"", "/p/App"}, {"/p/App", "/p/App"},     {"\"\"/p\"\"", "\"/p\""},
                 {"\"", ""},               {"\"\"", ""},              {"\"/p/My App.app\"", "/p/My App.app"}};
    for (const auto& c : cases)
        EXPECT_EQ(relaunchProgramPath(c.stored), c.path) << c.stored;
}
