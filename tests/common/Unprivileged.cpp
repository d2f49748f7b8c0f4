/*
 * Runs a test's work in a forked child that has given up root, and brings its Google Test failures
 * back to the parent as text. The constructor opens a pipe and forks; the child switches user,
 * runs the work, writes what failed and exits, while the parent keeps the read end. wait() reads
 * that pipe to its end before it reaps the child, and stop() does the same after a SIGTERM.
 * Failures are sent only once the work has ended, so a child killed midway reports none.
 */
#include "tests/common/Unprivileged.h"

#include <gtest/gtest-spi.h>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace Corvane::Testing {

namespace {

constexpr uid_t fallbackNobody = 65534;

// A pipe may take only part of the text, so each round goes on where the last write stopped. An
// interrupted call is repeated; another error drops the rest.
void writeAll(int descriptor, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Ends in _exit, which leaves out the exit handlers and stream flushes the child has copied from
// its parent.
[[noreturn]] void runInChild(const std::function<void()>& work, uid_t user, gid_t group, int reports)
{
    // Groups go first: after setuid the process no longer has the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0 || ::getuid() != user)
    {
        writeAll(reports, std::string("cannot become nobody: ") + std::strerror(errno)
                              + " (the test must run as the administrator)\n");
        ::_exit(cannotDropPrivileges);
    }
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // Exceptions are turned into failures while the reporter still stands, so they land in
        // `failures` too. Checks made on other threads do not.
        try
        {
            work();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "unexpected exception: " << e.what();
        }
        catch (...)
        {
            ADD_FAILURE() << "unexpected exception";
        }
    }
    bool failed = false;
    for (int i = 0; i < failures.size(); ++i)
    {
        const ::testing::TestPartResult& part = failures.GetTestPartResult(i);
        if (!part.failed())
            continue;
        failed = true;
        writeAll(reports, std::string(part.file_name() ? part.file_name() : "?") + ":"
                              + std::to_string(part.line_number()) + ": " + part.message() + "\n");
    }
    ::_exit(failed ? 1 : 0);
}

} // namespace

uid_t unprivilegedUid()
{
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : fallbackNobody;
}

gid_t unprivilegedGid()
{
    if (const group* entry = ::getgrnam("nogroup"))
        return entry->gr_gid;
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_gid : fallbackNobody;
}

void openToEveryone(const std::string& path)
{
    namespace fs = boost::filesystem;
    const auto open = [](const fs::path& item) {
        const fs::file_status status = fs::symlink_status(item);
        if (fs::is_symlink(status))
            return;
        // Bits are only added: a folder of mode 0700 becomes 0755, a file of 0600 becomes 0644.
        const fs::perms wanted = fs::is_directory(status) ? (fs::others_read | fs::others_exe | fs::group_read
                                                             | fs::group_exe)
                                                          : (fs::others_read | fs::group_read);
        fs::permissions(item, wanted | fs::add_perms);
    };
    open(path);
    if (fs::is_directory(fs::symlink_status(path)))
        for (fs::recursive_directory_iterator it(path), end; it != end; ++it)
            open(it->path());
}

UnprivilegedChild::UnprivilegedChild(const std::function<void()>& work)
{
    // Looked up before the fork: the child of a process with threads had better not read the user database.
    const uid_t user = unprivilegedUid();
    const gid_t group = unprivilegedGid();
    int ends[2];
    // Close-on-exec keeps a program started meanwhile from holding the write end open, which would
    // stop wait() from seeing the end of the pipe.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    child = ::fork();
    if (child < 0)
    {
        ::close(ends[0]);
        ::close(ends[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0)
    {
        ::close(ends[0]);
        runInChild(work, user, group, ends[1]);
    }
    ::close(ends[1]);
    reports = ends[0];
}

UnprivilegedChild::~UnprivilegedChild()
{
    if (child > 0)
        stop();
}

ChildResult UnprivilegedChild::wait()
{
    ChildResult result;
    if (child <= 0)
        return result;
    char buffer[4096];
    // Drained before waitpid: a child with more text than the pipe holds would block in write
    // while this process waited for it to exit.
    for (;;)
    {
        const ssize_t n = ::read(reports, buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(reports);
    reports = -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Forgotten once reaped, so that stop() or the destructor cannot signal a process that has
    // since been given the same id.
    child = -1;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

ChildResult UnprivilegedChild::stop()
{
    // If the child has already ended but is not yet reaped, the signal changes nothing and wait()
    // still gives its own exit code.
    if (child > 0)
        ::kill(child, SIGTERM);
    return wait();
}

ChildResult runUnprivileged(const std::function<void()>& work)
{
    UnprivilegedChild child(work);
    return child.wait();
}

::testing::AssertionResult unprivilegedRunPassed(const ChildResult& result)
{
    if (result.exitCode == 0)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (result.exitCode == cannotDropPrivileges)
        failure << "the unprivileged child did not start: ";
    else if (result.exitCode < 0)
        failure << "the unprivileged child ended by signal " << result.signal << ": ";
    else
        failure << "the unprivileged child failed (exit code " << result.exitCode << "):\n";
    return failure << result.output;
}

} // namespace Corvane::Testing
