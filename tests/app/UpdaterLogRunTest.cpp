// Runs the built updater as a child process with a HOME of its own: the log it writes by default into the
// user's logs folder (lines, rotation over runs, a bundle configuration, a refused folder), and what the
// relaunched product inherits from it (no descriptor, the signal state the updater was started with).
#include "app/CloseOnExec.h"
#include "tests/app/FailingServer.h"
#include "tests/common/TempFolder.h"
#include "tests/support/TestHttpServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using Corvane::Testing::readWholeFile;
using Corvane::Testing::TempFolder;
using Corvane::Testing::TestHttpServer;
namespace fs = boost::filesystem;

// POSIX leaves it to the program to declare this. runUpdater copies it, so the child gets the
// test's own environment behind the entries a test adds.
extern char** environ;

using Corvane::Testing::failingServer;

namespace {

const std::string updater = UPDATER_PATH;
const std::string product = ARGV_DUMPER_PATH;

enum class Sigpipe { Default, Ignored, Blocked };

// The result ends up in a gtest parameter name, so it has to differ for each state and hold only
// letters, digits or underscores.
const char* nameOf(Sigpipe state)
{
    return state == Sigpipe::Default ? "default" : state == Sigpipe::Ignored ? "ignored" : "blocked";
}

// Ends in the child of fork: only calls that are safe there. Starts the program with SIGPIPE as `state`
// says (nothing else blocked) and with an inheritable descriptor 40 of its own, output to /dev/null.
[[noreturn]] void execWith(Sigpipe state, char* const* argv, char* const* envp)
{
    // A blocked mask and an ignored signal both survive execve, which is how the state set here
    // reaches the updater. SIG_SETMASK replaces the whole mask, so nothing the test runner has
    // blocked leaks through.
    sigset_t mask;
    sigemptyset(&mask);
    if (state == Sigpipe::Blocked)
        sigaddset(&mask, SIGPIPE);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Blocked keeps the default action, so that mask and action are tested apart: no state is both
    // blocked and ignored.
    struct sigaction action{};
    action.sa_handler = state == Sigpipe::Ignored ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
    // Opened without O_CLOEXEC, and dup2 clears that flag on its copy, so the updater starts with
    // 40 open and with this descriptor too, which stays open under its own number.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, 40);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// The updater's exit code (-1 when it was killed after a minute).
int runUpdater(Sigpipe state, const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> args{updater};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.insert(env.begin(), extraEnv.begin(), extraEnv.end()); // a program reads the first it finds
    // These pointers lead into the strings of `args` and `env`, so both vectors must be complete
    // by now and stay unchanged until the child has called execve. Everything is built before the
    // fork because the child must not allocate.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0)
        execWith(state, argv.data(), envp.data());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs, so the loop can watch the deadline
    // instead of hanging with a stuck updater. After the kill, the blocking wait reaps the child.
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A relaunch by exec keeps the process id, so this may be the product's exit code rather than
    // the updater's. It is 127 when execve failed and -1 when a signal ended the process.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server lives only for this call: the address is well formed and was just in use, but that
// server has left it by the time the caller connects.
std::string deadServer()
{
    TestHttpServer gone;
    return gone.baseUrl();
}

class UpdaterLog : public ::testing::Test
{
protected:
    // Must stay the first member: `home` and `logs` are initialised from it, in the order of
    // declaration.
    TempFolder folder;
    const std::string home = folder.file("home");
    const std::string logs = home + "/Library/Logs/Corvane";

    void SetUp() override { fs::create_directories(home); }

    // The changed HOME moves the log folder into the test's own, and the short time-outs keep a
    // run well below the minute after which runUpdater kills it.
    std::vector<std::string> environment() const
    {
        return {"HOME=" + home, "ARGV_DUMP_FILE=" + folder.file("argv"), "ARGV_DUMP_STATE_FILE=" + folder.file("state"),
                "CORVANE_DOWNLOAD_DIR=" + folder.file("downloads"), "CORVANE_HTTP_CONNECT_TIMEOUT=5",
                "CORVANE_HTTP_TIMEOUT=5", "CORVANE_REASON_SECONDS=0"};
    }

    // Directory order is unspecified, hence the sort; digits come before letters, so updater_N.log
    // is last. A missing folder gives an empty list instead of an exception.
    std::vector<std::string> logFiles() const
    {
        std::vector<std::string> names;
        if (fs::is_directory(logs))
            for (const auto& entry : fs::directory_iterator(logs))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(UpdaterLog, ARunAgainstADeadServerLeavesItsLinesInTheUsersLogsFolder)
{
    const std::string server = deadServer();
    EXPECT_EQ(runUpdater(Sigpipe::Default, {"--product-sku", "A", "--server", server}, environment()), 1);
    EXPECT_EQ(logFiles(), (std::vector<std::string>{"updater_0.log", "updater_N.log"}));
    struct stat info{};
    ASSERT_EQ(::stat(logs.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must give access
    // to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string log = readWholeFile(logs + "/updater_0.log");
    // The padding is part of what is searched: `web` is filled up to 11 characters, while
    // `update_manager`, with 14, pushes its column out.
    EXPECT_NE(log.find("| web         | info    | Request URI: /api/resources/soft/A/mac/latest"), std::string::npos)
        << log;
    EXPECT_NE(log.find("| update_manager | error   | Update of A not installed: "), std::string::npos)
        << "the run's reason is in the log: " << log;
    EXPECT_EQ(log.find("| debug   |"), std::string::npos) << "info and above only";
}

TEST_F(UpdaterLog, RunsTakeTheFiveFilesInTurn)
{
    const std::string server = deadServer();
    for (int run = 0; run < 7; ++run)
        ASSERT_EQ(runUpdater(Sigpipe::Default, {"--product-sku", "A", "--server", server}, environment()), 1);
    EXPECT_EQ(logFiles(), (std::vector<std::string>{"updater_0.log", "updater_1.log", "updater_2.log", "updater_3.log",
                                                    "updater_4.log", "updater_N.log"}));
    // Run r, counted from 0, writes file r % 5, so the seventh run takes 6 % 5 = 1. The file holds
    // the index last used, not the next one, which would be 2.
    EXPECT_EQ(readWholeFile(logs + "/updater_N.log"), "1") << "7 runs: 0 1 2 3 4 0 1";
    for (int index = 0; index < 5; ++index)
        EXPECT_NE(readWholeFile(logs + "/updater_" + std::to_string(index) + ".log").find("Request URI"),
                  std::string::npos)
            << index;
}

TEST_F(UpdaterLog, TheBundlesConfigurationChangesTheLevelsOfTheDefaultLog)
{
    const std::string resources = folder.file("resources");
    folder.write("resources/updater-log.conf", "web error\nupdate_manager debug\n");
    // `this->` is needed because the local variable hides the method of the same name.
    std::vector<std::string> environment = this->environment();
    environment.push_back("CORVANE_BUNDLE_RESOURCES_DIR=" + resources);
    EXPECT_EQ(runUpdater(Sigpipe::Default, {"--product-sku", "A", "--server", deadServer()}, environment), 1);
    const std::string log = readWholeFile(logs + "/updater_0.log");
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find("Request URI"), std::string::npos) << "web lines below error are off: " << log;
    // Shows that the web lines were only limited to errors, not switched off: the dead server
    // still causes one.
    EXPECT_NE(log.find("| web         | error   |"), std::string::npos) << log;
}

TEST_F(UpdaterLog, AFolderThatIsALinkIsNotUsedAndTheRunGoesOn)
{
    const std::string elsewhere = folder.file("elsewhere");
    fs::create_directories(elsewhere);
    fs::create_directories(home + "/Library/Logs");
    // Only the parent folder is real, so the log folder itself is the link. Lines written through
    // it would show up in `elsewhere`.
    fs::create_symlink(elsewhere, logs);
    EXPECT_EQ(runUpdater(Sigpipe::Default, {"--product-sku", "A", "--server", deadServer()}, environment()), 1);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

namespace {

class RelaunchInheritance : public UpdaterLog, public ::testing::WithParamInterface<Sigpipe>
{
};

} // namespace

TEST_P(RelaunchInheritance, ProductGetsTheStartingSignalStateAndNoDescriptor)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the run shows its window: it needs an X server";
    const Sigpipe state = GetParam();
    EXPECT_EQ(runUpdater(state, {"--product-sku", "A", "--server", failingServer(), "--", product, "x"}, environment()),
              7)
        << "the updater became the product";
    const std::string inherited = readWholeFile(folder.file("state"));
    // Without a space after the number this also rules out 30 to 39 and 300 on. The standard ones
    // below do have the space, so that "descriptor 1 " cannot match descriptor 10.
    EXPECT_EQ(inherited.find("descriptor 3"), std::string::npos) << inherited;
    EXPECT_EQ(inherited.find("descriptor 40"), std::string::npos) << inherited;
    EXPECT_EQ(inherited.find(logs), std::string::npos) << "not the log: " << inherited;
    for (const char* standard : {"descriptor 0 ", "descriptor 1 ", "descriptor 2 "})
        EXPECT_NE(inherited.find(standard), std::string::npos) << inherited;
    // The count catches a leaked descriptor of any other number, which the searches above would
    // miss.
    std::size_t descriptors = 0;
    for (std::size_t at = inherited.find("descriptor "); at != std::string::npos; at = inherited.find("descriptor ", at + 1))
        ++descriptors;
    EXPECT_EQ(descriptors, 3u) << inherited;
    // Ignored, for example, must arrive as "sigpipe-blocked 0" with "sigpipe-action ignore", and
    // Blocked as "sigpipe-blocked 1" with "sigpipe-action default".
    EXPECT_NE(inherited.find(std::string("sigpipe-blocked ") + (state == Sigpipe::Blocked ? "1" : "0")),
              std::string::npos)
        << inherited;
    EXPECT_NE(inherited.find(std::string("sigpipe-action ") + (state == Sigpipe::Ignored ? "ignore" : "default")),
              std::string::npos)
        << inherited;
    EXPECT_NE(readWholeFile(logs + "/updater_0.log").find("| error   |"), std::string::npos) << "the run was logged";
}

INSTANTIATE_TEST_SUITE_P(Sigpipe, RelaunchInheritance,
                         ::testing::Values(Sigpipe::Default, Sigpipe::Ignored, Sigpipe::Blocked),
                         [](const auto& parameter) { return std::string(nameOf(parameter.param)); });

TEST(CloseOnExec, MarksEveryDescriptorFromTheLowestOn)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // F_DUPFD gives the lowest free number from 300 on, far above the pipe, so marking must not
    // stop at the first unused number. Neither pipe nor F_DUPFD sets FD_CLOEXEC, so a flag found
    // below comes from the call under test.
    const int high = ::fcntl(ends[0], F_DUPFD, 300);
    ASSERT_GE(high, 300);
    Corvane::Updater::markDescriptorsCloseOnExec(ends[1]);
    for (int descriptor : {ends[1], high})
        EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0) << descriptor;
    // The next check means something only if the read end has the lower number; otherwise it would
    // rightly have been marked too.
    ASSERT_LT(ends[0], ends[1]);
    EXPECT_EQ(::fcntl(ends[0], F_GETFD) & FD_CLOEXEC, 0) << "below the lowest: left alone";
    EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFD) & FD_CLOEXEC, 0);
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(high);
}
