/*
 * Writes small configuration files, hands them to CLog::configure and checks what was printed to
 * std::cout and what state the log ended up in. A table of cases covers how lines turn into
 * category thresholds, through a helper that returns the captured output together with the
 * categories. Separate tests cover the flag keys, the verbose output and files that are missing or
 * cannot be opened. The last group follows the output file's name, which depends on the time
 * stamp, the rotation index kept beside the log, and HOME when the name has no folder. Most logs
 * live in a scope of their own, because what one run leaves for the next is found on disk.
 */
#include "basictools/CLog.h"
#include "tests/common/CoutCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace Corvane;
using Corvane::Testing::CoutCapture;
using Corvane::Testing::ScopedEnv;
using Corvane::Testing::TempFolder;

namespace {

// What one configuration leaves behind: the text it printed and the thresholds it set. It outlives
// the log and the temporary folder, so tests can check it afterwards.
struct Outcome
{
    std::string printed;
    std::map<std::string, LogLevel, std::less<>> categories;
};

// Configures a fresh log from text, so no threshold is carried over from another case.
Outcome configureWith(const std::string& text, bool verbose = false)
{
    TempFolder folder;
    const std::string path = folder.write("log.conf", text);
    CLog log;
    Outcome outcome;
    {
        // The capture covers only the configure call, and its text is taken before the scope ends.
        // Failure messages of the test itself thus never mix with the output under test.
        CoutCapture capture;
        // The last argument decides whether a missing file is reported, as
        // EmptyOrMissingFileKeepsTheSettings shows with true and false. The file exists here, so
        // it makes no difference to the cases.
        log.configure(path, verbose, true);
        outcome.printed = capture.text();
    }
    outcome.categories = log.categoriesSnapshot();
    return outcome;
}

// One row of the table. expected is the complete set of categories, while printed and notPrinted
// are only fragments searched for in the output.
struct CategoryCase
{
    const char* name;
    std::string file;
    std::map<std::string, LogLevel, std::less<>> expected;
    std::vector<std::string> printed;    // texts that must appear in the output
    std::vector<std::string> notPrinted; // texts that must not
};

void PrintTo(const CategoryCase& c, std::ostream* os) { *os << c.name; }

class LogConfigurationCategories : public ::testing::TestWithParam<CategoryCase>
{
};

} // namespace

TEST_P(LogConfigurationCategories, ReadsThresholdsAndReportsBadLines)
{
    const CategoryCase& c = GetParam();
    const Outcome outcome = configureWith(c.file);
    // Compares the whole map, so a line that should have been skipped but created a category fails
    // the case as well.
    EXPECT_EQ(outcome.categories, c.expected);
    for (const std::string& text : c.printed)
        EXPECT_NE(outcome.printed.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << outcome.printed;
    for (const std::string& text : c.notPrinted)
        EXPECT_EQ(outcome.printed.find(text), std::string::npos) << "unexpected: " << text;
}

// Order matters in these files. With DebugAllFlag 1 first, "web error" and "install bogus" both
// become Debug and bogus is not even reported; placed after "web error" it changes nothing. The
// values yes, 99999999999 and 2x all count as 0. Lines starting with PERF_ make no category and no
// warning, whether they have one, two or three words. A comment must start in the first column, so
// "  # note" is a category "#" with an unknown level, which becomes Error. The binary case passes
// its lengths, since its text contains zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, LogConfigurationCategories,
    ::testing::Values(
        CategoryCase{"FirstLineForACategoryWins",
                     "web info\nweb error\n",
                     {{"web", LogLevel::Info}},
                     {},
                     {}},
        CategoryCase{"DebugAllBeforeCategoriesMakesThemDebug",
                     "DebugAllFlag 1\nweb error\ninstall bogus\n",
                     {{"web", LogLevel::Debug}, {"install", LogLevel::Debug}},
                     {"## DebugAllFlag : 1\n"},
                     {"not existing"}},
        CategoryCase{"DebugAllAfterCategoriesLeavesThem",
                     "web error\nDebugAllFlag 1\n",
                     {{"web", LogLevel::Error}},
                     {},
                     {}},
        CategoryCase{"NonNumericOrHugeDebugAllIsZero",
                     "DebugAllFlag yes\nweb notice\nDebugAllFlag 99999999999\ninit info\nDebugAllFlag 2x\nx warning\n",
                     {{"web", LogLevel::Notice}, {"init", LogLevel::Info}, {"x", LogLevel::Warning}},
                     {},
                     {}},
        CategoryCase{"UnknownLevelGivesErrorWithAMessage",
                     "web loud\n",
                     {{"web", LogLevel::Error}},
                     {"Log level loud not existing.\n"},
                     {}},
        CategoryCase{"IndentedCommentIsACategoryNamedHash",
                     "  # note\n",
                     {{"#", LogLevel::Error}},
                     {"Log level note not existing.\n"},
                     {}},
        CategoryCase{"CommentsAndBlankLinesAreSkipped",
                     "// a b c\n# d e f\n\n \t \nweb debug\n",
                     {{"web", LogLevel::Debug}},
                     {},
                     {"WARNING"}},
        CategoryCase{"WrongWordCountWarnsUnlessPerf",
                     "one\nthree words here\nPERF_x a b\nPERF_y\nPERF_z 1\nweb info\n",
                     {{"web", LogLevel::Info}},
                     {"## WARNING : this line is ignored as not well-formed one\n",
                      "## WARNING : this line is ignored as not well-formed three words here\n"},
                     {"PERF_"}},
        CategoryCase{"TabsRunsOfBlanksAndCarriageReturns",
                     "web\t \tnotice\r\n  download   debug  \r\n",
                     {{"web", LogLevel::Notice}, {"download", LogLevel::Debug}},
                     {},
                     {"WARNING"}},
        CategoryCase{"OverlongLineIsRejectedAndReadingGoesOn",
                     "web " + std::string(400, 'd') + "\ninstall info\n",
                     {{"install", LogLevel::Info}},
                     {"## WARNING : this line is ignored as not well-formed web ddd"},
                     {}},
        CategoryCase{"LastLineWithoutNewline",
                     "web info",
                     {{"web", LogLevel::Info}},
                     {},
                     {}},
        CategoryCase{"BinaryGarbageNeverCrashes",
                     std::string("\0\x01\xff web\0 \n\xfe\xfe\xfe", 14) + "\nweb info\n",
                     {{std::string("\0\x01\xff", 3), LogLevel::Error}, {"web", LogLevel::Info}},
                     {},
                     {}}),
    [](const ::testing::TestParamInfo<CategoryCase>& param) { return std::string(param.param.name); });

// Flags are echoed in the order of the file even when verbose is false. They are searched for as
// one text, so a line in between or a changed order fails too.
TEST(LogConfiguration, FlagKeysEchoTheirValuesAndApply)
{
    TempFolder folder;
    CLog log;
    CoutCapture capture;
    log.configure(folder.write("c.conf", "LogInRelease 1\nLogOutputColors 0\nLogRotate 0\nExtendedFilename 0\n"), false,
                  false);
    EXPECT_TRUE(log.logInRelease());
    EXPECT_FALSE(log.logOutputColors());
    EXPECT_FALSE(log.extendedFilename());
    EXPECT_NE(capture.text().find("## LogInRelease : 1\n## LogOutputColors : 0\n## LogRotate : 0\n## ExtendedFilename : 0\n"),
              std::string::npos)
        << capture.text();
}

// The configuration names no OutputFile, so the final name is empty and the log reports its file
// as not open, with nothing between the brackets.
TEST(LogConfiguration, VerboseProgressLines)
{
    const Outcome outcome = configureWith("web info\n", true);
    EXPECT_NE(outcome.printed.find("## Config File : "), std::string::npos);
    EXPECT_NE(outcome.printed.find("###################### \n## Log Conf parsing ## \n###################### \n"),
              std::string::npos);
    EXPECT_NE(outcome.printed.find("## Category : web          level : info\n"), std::string::npos) << outcome.printed;
    EXPECT_NE(outcome.printed.find("## Final Output File : \n#### Output file not open ()\n"), std::string::npos)
        << outcome.printed;
}

// One log is configured four times. Only the first call finds a file; the three after it must
// leave the flag and the category from that file untouched.
TEST(LogConfiguration, EmptyOrMissingFileKeepsTheSettings)
{
    TempFolder folder;
    CLog log;
    CoutCapture capture;
    log.configure(folder.write("c.conf", "LogInRelease 1\nweb info\n"), false, false);
    log.configure("", false, true);
    log.configure(folder.file("missing.conf"), false, true);
    // The same failure with the last argument false must stay silent. The file has a name of its
    // own so that its message could be told apart from the one above.
    log.configure(folder.file("missing-quiet.conf"), false, false);
    EXPECT_NE(capture.text().find("#### Log conf file empty.\n"), std::string::npos);
    EXPECT_NE(capture.text().find("Conf file " + folder.file("missing.conf") + " not found.\n"), std::string::npos);
    EXPECT_EQ(capture.text().find("missing-quiet"), std::string::npos);
    EXPECT_TRUE(log.logInRelease());
    EXPECT_EQ(log.categoriesSnapshot().at("web"), LogLevel::Info);
}

TEST(LogConfiguration, UnopenableOutputFileLeavesTheConsole)
{
    TempFolder folder;
    CLog log;
    CoutCapture capture;
    // The folders in this path do not exist, so opening the file fails.
    const std::string bad = folder.file("no/such/folder/x.log");
    // ExtendedFilename 0 keeps the time stamp off the name, so the message must show exactly the
    // path given here. The category stays enabled although there is no file.
    log.configure(folder.write("c.conf", "OutputFile " + bad + "\nExtendedFilename 0\nLogInRelease 1\nweb info\n"),
                  true, false);
    EXPECT_FALSE(log.fileOpen());
    EXPECT_NE(capture.text().find("#### Output file not open (" + bad + ")\n"), std::string::npos);
    EXPECT_TRUE(log.isEnabled("web", LogLevel::Info));
}

TEST(LogFileName, TimeStampText)
{
    // Seconds since 1970 and the text they give. For 1797205657, 85657 seconds have passed since
    // midnight, which is 23 hours, 47 minutes and 37 seconds.
    struct
    {
        std::time_t when;
        const char* expected;
    } cases[] = {
        {1797205657, "2026_Dec_13_23-47-37"}, // a Sunday
        {1796288701, "2026_Dec__3_09-05-01"}, // day below 10: two underscores
        {0, "1970_Jan__1_00-00-00"},
    };
    {
        // The text is in local time, so the expected values hold only while TZ is UTC. A change of
        // the variable takes effect through tzset, hence one call here and another after the scope
        // has ended.
        ScopedEnv zone("TZ", "UTC");
        ::tzset();
        for (const auto& c : cases)
            EXPECT_EQ(CLog::timeStampText(c.when), c.expected);
    }
    ::tzset(); // the process's own zone again
}

// With neither LogRotate nor ExtendedFilename in the file, the time stamp is on and follows the
// whole name, giving updater.log_ and then the date.
TEST(LogFileName, TimeStampIsAppendedAfterTheExtension)
{
    TempFolder folder;
    CoutCapture capture;
    CLog log;
    log.configure(folder.write("c.conf", "OutputFile " + folder.file("updater.log") + "\n"), false, false);
    // Built from the log's own start time and not from the clock, so the test cannot fail when a
    // second passes between the two.
    const std::string expected =
        folder.file("updater.log") + "_" + CLog::timeStampText(std::chrono::system_clock::to_time_t(log.startTime()));
    EXPECT_EQ(log.outputFile(), expected);
    EXPECT_TRUE(boost::filesystem::exists(expected));
}

// Four runs with LogRotate 3 give 0, 1, 2 and 0 again. ExtendedFilename 1 is in the file on
// purpose: rotation wins and no time stamp appears.
TEST(LogFileName, RotationCyclesThroughTheIndexFile)
{
    TempFolder folder;
    CoutCapture capture;
    const std::string conf = folder.write("c.conf", "OutputFile " + folder.file("updater.log") +
                                                        "\nLogRotate 3\nExtendedFilename 1\n");
    std::vector<std::string> names;
    for (int run = 0; run < 4; ++run)
    {
        // Destroyed at the end of each round, so the number can reach the next run only through
        // updater_N.log.
        CLog log;
        log.configure(conf, false, false);
        names.push_back(boost::filesystem::path(log.outputFile()).filename().string());
        EXPECT_TRUE(log.fileOpen());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"updater_0.log", "updater_1.log", "updater_2.log", "updater_0.log"}));
    EXPECT_EQ(Corvane::Testing::readWholeFile(folder.file("updater_N.log")), "0");
}

// The next number is the stored one plus one, modulo 2: "0" gives 1 and "1" gives 0. Text that is
// no number and negative numbers start at 0; were junk read as 0, it would give plain_1.
TEST(LogFileName, RotationToleratesAGarbledIndexFile)
{
    TempFolder folder;
    CoutCapture capture;
    // The only dot is in the folder's name. It must not be taken for the start of an extension, so
    // the number goes to the end of plain and the folder stays a.b.
    const std::string conf = folder.write("c.conf", "OutputFile " + folder.file("a.b/plain") + "\nLogRotate 2\n");
    boost::filesystem::create_directories(folder.file("a.b"));
    struct
    {
        const char* index;
        const char* expected;
    } cases[] = {{"junk", "plain_0"}, {"-7", "plain_0"}, {"1", "plain_0"}, {"0", "plain_1"}};
    for (const auto& c : cases)
    {
        // Written anew for each case, because every run replaces the index with the number it
        // used.
        folder.write("a.b/plain_N", c.index);
        CLog log;
        log.configure(conf, false, false);
        EXPECT_EQ(log.outputFile(), folder.file(std::string("a.b/") + c.expected)) << c.index;
    }
}

// A name without a folder is placed on the Desktop below HOME, which the test points at a
// temporary folder so the real one is not touched.
TEST(LogFileName, BareNameGoesToTheDesktopAndRotationWithoutTimeStamp)
{
    TempFolder home;
    // The log does not create missing folders for its file, so Desktop has to exist before it is
    // opened.
    boost::filesystem::create_directories(home.path() / "Desktop");
    ScopedEnv homeVariable("HOME", home.path().string());
    {
        CoutCapture capture;
        CLog log;
        log.configure(home.write("c.conf", "OutputFile name.log\nLogRotate 2\nExtendedFilename 1\n"), false, false);
        // The double slash is part of the expected text. The system treats it as one, but the
        // comparison is of strings.
        EXPECT_EQ(log.outputFile(), home.path().string() + "/Desktop//name_0.log");
        // The file asked for ExtendedFilename 1, yet rotation switches it off in the settings too,
        // not just in the name.
        EXPECT_FALSE(log.extendedFilename());
        EXPECT_TRUE(log.fileOpen());
    }
    {
        CoutCapture capture;
        CLog log;
        log.configure(home.write("d.conf", "OutputFile other.log\nExtendedFilename 0\n"), false, false);
        EXPECT_EQ(log.outputFile(), home.path().string() + "/Desktop//other.log");
    }
}
