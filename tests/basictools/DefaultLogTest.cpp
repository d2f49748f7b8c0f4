// The log a run writes when nothing else is configured: its settings, its file (close-on-exec, never through
// a link, rotated, kept below a size limit) and the user's logs folder that holds it.
#include "basictools/CLog.h"
#include "basictools/DefaultLogSettings.h"
#include "basictools/LogCategory.h"
#include "basictools/LogRotationIndex.h"
#include "basictools/UserLogFolder.h"
#include "tests/common/CoutCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/common/Unprivileged.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

using namespace Corvane;
using Corvane::Testing::CoutCapture;
using Corvane::Testing::ScopedEnv;
using Corvane::Testing::TempFolder;
namespace fs = boost::filesystem;

namespace {

void writeLine(CLog& log, std::string_view category, LogLevel level, const std::string& text)
{
    if (!log.isEnabled(category, level))
        return;
    std::ostringstream message;
    message << text;
    log.write(category, level, message);
}

// Counts the entries of /proc/self/fd, which Linux fills with one entry per open descriptor. The
// iterator itself holds that folder open while it counts, so the result includes one extra. It
// does so on every call, so two counts can be compared, but a single count is not exact.
std::size_t openDescriptorCount()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Runs text through the real configuration reader, so the layering tests start from what a file
// yields and not from settings built by hand. value() throws when the reader returns no settings,
// which fails the test at once instead of comparing an empty result.
LogSettings fromFile(const std::string& text)
{
    TempFolder folder;
    CoutCapture quiet;
    return CLog::readConfigurationFile(folder.write("log.conf", text), false, true).value();
}

} // namespace

TEST(DefaultLogSettings, InfoForEveryCategoryIntoOneRotatingFileOfTheFolder)
{
    const LogSettings settings = defaultLogSettings("/home/u/Library/Logs/Corvane");
    // The size check and the loop belong together: at() throws for a category that is missing, and
    // the equal sizes rule out an extra one. It is an ASSERT because the loop is pointless once
    // the sizes differ.
    ASSERT_EQ(settings.categories.size(), LogCategory::All.size());
    for (std::string_view category : LogCategory::All)
        EXPECT_EQ(settings.categories.at(std::string(category)), LogLevel::Info) << category;
    EXPECT_EQ(settings.outputFile, "/home/u/Library/Logs/Corvane/updater.log");
    EXPECT_EQ(settings.logRotate, 5);
    EXPECT_FALSE(settings.extendedFilename);
    EXPECT_FALSE(settings.logInRelease) << "every line goes into the file, none to the console";
    EXPECT_TRUE(defaultLogSettings("").outputFile.empty()) << "no usable folder, no file";
}

// Two files are layered on the same defaults. The first names only levels and so keeps the default
// file and its rotation; the second names an output file, and then the default's naming rules no
// longer apply.
TEST(DefaultLogSettings, AConfigurationFileChangesWhatItNamesAndTheDefaultKeepsTheRest)
{
    const LogSettings defaults = defaultLogSettings("/logs");
    // The two named categories take the file's levels, one more talkative and one quieter than
    // Info, while install, which the file does not mention, stays at Info.
    const LogSettings levelsOnly = layeredOnDefault(fromFile("download debug\nweb error\n"), defaults);
    EXPECT_EQ(levelsOnly.categories.at("download"), LogLevel::Debug);
    EXPECT_EQ(levelsOnly.categories.at("web"), LogLevel::Error);
    EXPECT_EQ(levelsOnly.categories.at("install"), LogLevel::Info);
    EXPECT_EQ(levelsOnly.outputFile, "/logs/updater.log");
    EXPECT_EQ(levelsOnly.logRotate, 5);
    EXPECT_FALSE(levelsOnly.extendedFilename);

    const LogSettings ownFile =
        layeredOnDefault(fromFile("OutputFile /elsewhere/mine.log\nLogInRelease 1\ninstall notice\n"), defaults);
    EXPECT_EQ(ownFile.outputFile, "/elsewhere/mine.log");
    // The file sets neither LogRotate nor ExtendedFilename. The 0 and the true are therefore the
    // reader's own values, put in place of the default's 5 and false, because rotation meant for
    // updater.log must not rename a file the user chose.
    EXPECT_EQ(ownFile.logRotate, 0);
    EXPECT_TRUE(ownFile.extendedFilename) << "the file's own naming rules";
    EXPECT_TRUE(ownFile.logInRelease);
    EXPECT_EQ(ownFile.categories.at("install"), LogLevel::Notice);
    EXPECT_EQ(ownFile.categories.at("timing"), LogLevel::Info);
}

// Seven runs share five file names, so the indexes go 0, 1, 2, 3, 4, 0, 1. The last two runs reuse
// files that already hold text, which shows both the wrap and the emptying of a reused file.
TEST(DefaultLog, WritesInfoLinesIntoACloseOnExecFileThatRotatesAndWraps)
{
    TempFolder folder;
    const std::string logs = folder.file("logs");
    fs::create_directories(logs);
    // Taken before the first log exists, so that the comparison after the loop shows whether each
    // log restored the stream buffer of std::cout when it was destroyed.
    std::streambuf* const console = std::cout.rdbuf();
    const std::size_t descriptorsBefore = openDescriptorCount();
    for (int run = 0; run < 7; ++run)
    {
        // A new log for each run: its destructor ends the run, and only the index file in the
        // folder tells the next run which number follows.
        CLog log;
        log.configureWith(defaultLogSettings(logs));
        ASSERT_TRUE(log.fileOpen()) << run;
        EXPECT_EQ(log.outputFile(), logs + "/updater_" + std::to_string(run % 5) + ".log");
        const int flags = ::fcntl(log.outputDescriptor(), F_GETFD);
        // A failed fcntl returns -1, which has all bits set and would pass the FD_CLOEXEC test
        // below, so failure has to be ruled out first.
        ASSERT_GE(flags, 0);
        EXPECT_NE(flags & FD_CLOEXEC, 0) << "a program started from the updater must not inherit the log";
        EXPECT_FALSE(log.isEnabled(LogCategory::Download, LogLevel::Debug));
        writeLine(log, LogCategory::Download, LogLevel::Info, " run " + std::to_string(run));
    }
    EXPECT_EQ(std::cout.rdbuf(), console) << "the console's buffer is given back";
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << "neither the log nor its index file stays open";

    // Counts everything but the index file. Seven runs must leave five logs, so a sixth name or a
    // stray temporary file would show here.
    std::size_t logFiles = 0;
    for (const auto& entry : fs::directory_iterator(logs))
        logFiles += entry.path().filename().string() != "updater_N.log";
    EXPECT_EQ(logFiles, 5u);
    // The index file holds the number used last, not the next one: run 6 wrote to 6 % 5 = 1.
    EXPECT_EQ(Testing::readWholeFile(logs + "/updater_N.log"), "1");
    // updater_1.log was written by run 1 and again by run 6, so it must hold the later line and
    // not the earlier one.
    const std::string newest = Testing::readWholeFile(logs + "/updater_1.log");
    EXPECT_NE(newest.find("| download    | info    |  run 6\n"), std::string::npos) << newest;
    EXPECT_EQ(newest.find(" run 1\n"), std::string::npos) << "a reused file starts empty";
}

// Puts a link first at the name of the log and then at the name of the index file. Both point at
// the same victim file, whose content is read once at the end and so covers both cases.
TEST(DefaultLog, NeverWritesThroughASymbolicLink)
{
    TempFolder folder;
    const std::string logs = folder.file("logs");
    const std::string victim = folder.write("victim", "keep");
    fs::create_directories(logs);
    // With no index file yet, the first run picks number 0, so the link sits exactly where the log
    // wants to open its file.
    fs::create_symlink(victim, logs + "/updater_0.log");
    {
        CLog log;
        log.configureWith(defaultLogSettings(logs));
        EXPECT_FALSE(log.fileOpen());
    }
    fs::remove(logs + "/updater_0.log");
    // create_symlink fails when the name is taken, so an index file left by the run above has to
    // go first. remove does not mind if there is none.
    fs::remove(logs + "/updater_N.log");
    fs::create_symlink(victim, logs + "/updater_N.log");
    // The index behind the link is neither read nor replaced: numbering starts at 0 as if there
    // were no index file, and the victim keeps its text.
    EXPECT_EQ(nextLogRotationIndex(logs + "/updater_N.log", 5), 0);
    EXPECT_EQ(Testing::readWholeFile(victim), "keep");
}

TEST(DefaultLog, FileStaysBelowItsSizeLimitAndKeepsTheNewestLines)
{
    TempFolder folder;
    LogSettings settings = defaultLogSettings(folder.path().string());
    // Without rotation the file is plainly updater.log, and the limit is tested on a single file.
    settings.logRotate = 0;
    {
        CLog log;
        // The limit is set before the file is opened, so it holds from the first line on. The 200
        // lines with their columns come to far more than 2000 bytes, so the file has to start
        // again at least once.
        log.setFileSizeLimit(2000);
        log.configureWith(settings);
        ASSERT_TRUE(log.fileOpen());
        for (int line = 0; line < 200; ++line)
            writeLine(log, LogCategory::Web, LogLevel::Info, " line " + std::to_string(line));
    }
    const std::string path = folder.file("updater.log");
    EXPECT_LE(fs::file_size(path), 2000u);
    const std::string text = Testing::readWholeFile(path);
    // rfind with position 0 matches only at the very start, so the notice must be the first thing
    // in the file after it started again.
    EXPECT_EQ(text.rfind("#### The log reached its size limit of 2000 bytes and started again here\n", 0), 0u) << text;
    EXPECT_NE(text.find(" line 199\n"), std::string::npos);
    EXPECT_EQ(text.find(" line 0\n"), std::string::npos);
}

// The path is built from HOME alone. A trailing slash is not doubled, and a relative or unset HOME
// gives an empty path, which prepareUserLogFolder answers with a reason instead of creating
// something in the working folder.
TEST(UserLogFolder, IsLibraryLogsCorvaneInTheHomeFolder)
{
    {
        ScopedEnv home("HOME", std::string("/home/someone/"));
        EXPECT_EQ(userLogFolderPath(), "/home/someone/Library/Logs/Corvane");
    }
    {
        ScopedEnv relative("HOME", std::string("relative/home"));
        EXPECT_EQ(userLogFolderPath(), "");
    }
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(userLogFolderPath(), "");
    EXPECT_NE(prepareUserLogFolder("").find("HOME is not set"), std::string::npos);
}

// Needs to run as the administrator, since giving the home folder away with chown is refused to
// others. The unprivileged user must own the home folder to be able to create Library in it.
TEST(UserLogFolder, IsCreatedForTheUserAloneWithTheFoldersOnTheWay)
{
    TempFolder folder;
    const std::string home = folder.file("home");
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), Testing::unprivilegedUid(), Testing::unprivilegedGid()), 0);
    const auto result = Testing::runUnprivileged([&] {
        const std::string logs = home + "/Library/Logs/Corvane";
        EXPECT_EQ(prepareUserLogFolder(logs), "");
        for (const std::string& made : {home + "/Library", home + "/Library/Logs", logs})
        {
            struct stat info{};
            // lstat does not follow links, so a link to a folder would fail the S_ISDIR check
            // below.
            ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
            EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
            // Each folder on the way is checked, not just the last, since Library and Logs are
            // created by the same call and must be closed to group and others too.
            EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
            EXPECT_EQ(info.st_uid, ::getuid()) << made;
        }
        EXPECT_EQ(prepareUserLogFolder(logs), "") << "an existing folder of the user's own is used as it is";
    });
    EXPECT_TRUE(Testing::unprivilegedRunPassed(result));
}

namespace {

// One way in which the log folder can be unfit. The test runs make with full rights, then prepares
// the folder as the unprivileged user and looks for why within the returned text.
struct RefusedFolder
{
    const char* name;
    std::function<void(const std::string& logs, const std::string& elsewhere)> make; // run as the administrator
    const char* why;
};

// googletest finds this by argument type and prints the case's name in failures instead of the
// bytes of the struct.
void PrintTo(const RefusedFolder& c, std::ostream* os) { *os << c.name; }

// lchown changes a link itself and not its target, which the link case relies on. The function
// returns void because ASSERT macros need that.
void giveToNobody(const std::string& path)
{
    ASSERT_EQ(::lchown(path.c_str(), Testing::unprivilegedUid(), Testing::unprivilegedGid()), 0) << path;
}

// Each case breaks one rule and keeps the others, so that the expected reason is the only one that
// fits. That is why all but the folder of another user are handed to the unprivileged user.
const RefusedFolder refusedFolders[] = {
    {"link",
     [](const std::string& logs, const std::string& elsewhere) {
         fs::create_symlink(elsewhere, logs);
         giveToNobody(logs);
     },
     "is a symbolic link"},
    {"another users folder", [](const std::string& logs, const std::string&) { fs::create_directory(logs); },
     "belongs to another user"},
    {"folder others can write",
     [](const std::string& logs, const std::string&) {
         fs::create_directory(logs);
         giveToNobody(logs);
         // Set with chmod because the mode given when a folder is created is reduced by the umask.
         ASSERT_EQ(::chmod(logs.c_str(), 0777), 0);
     },
     "can be written by other users"},
    {"file",
     [](const std::string& logs, const std::string&) {
         // The temporary stream closes at the end of this statement, so the file exists with its
         // byte before its owner changes.
         std::ofstream(logs).put('x');
         giveToNobody(logs);
     },
     "is not a folder"},
};

class UserLogFolderRefusal : public ::testing::TestWithParam<RefusedFolder>
{
};

} // namespace

TEST_P(UserLogFolderRefusal, IsReportedAndNothingIsWritten)
{
    TempFolder folder;
    const std::string parent = folder.file("home/Library/Logs");
    const std::string elsewhere = folder.file("elsewhere");
    fs::create_directories(parent);
    fs::create_directories(elsewhere);
    // Every folder above the log folder belongs to the unprivileged user, so the refusal can only
    // come from the log folder itself.
    for (const std::string& path : {folder.file("home"), folder.file("home/Library"), parent, elsewhere})
        giveToNobody(path);
    const std::string logs = parent + "/Corvane";
    GetParam().make(logs, elsewhere);
    const auto result = Testing::runUnprivileged([&] {
        const std::string why = prepareUserLogFolder(logs);
        EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
        EXPECT_EQ(why.rfind(logs, 0), 0u) << "the refusal names the folder: " << why;
    });
    EXPECT_TRUE(Testing::unprivilegedRunPassed(result));
    // Matters for the link case: a folder prepared through the link would have left something
    // here.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Test names may hold only letters, digits and underscores, so "another users folder" becomes
// another_users_folder.
INSTANTIATE_TEST_SUITE_P(All, UserLogFolderRefusal, ::testing::ValuesIn(refusedFolders),
                         [](const auto& parameter) {
                             std::string name = parameter.param.name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });
