/*
 * Runs a program with its own arguments and environment and gathers what it writes on its two
 * output streams. The parent starts it with a pipe on each stream, reads both pipes to their end
 * and only then waits for the exit status. Waiting first could hang, because a child facing a full
 * pipe blocks and does not exit.
 */
#include "tests/common/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

extern char** environ;

namespace Corvane::Testing {
namespace {

// Reads both pipes until each has ended, then closes them.
void collectOutputs(int outFd, std::string& out, int errFd, std::string& err)
{
    // Both pipes are watched together: reading one to its end first would hang once the child
    // blocks on the other, full one.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* targets[2] = {&out, &err};
    int open = 2;
    char buffer[4096];
    while (open > 0)
    {
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                targets[i]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
            {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so an ended pipe is no longer reported.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
}

} // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& extraEnvironment)
{
    int pipeEnds[2];
    int errorEnds[2];
    // Close-on-exec keeps these descriptors out of the started program. The copies that dup2 makes
    // for its output streams do not inherit the flag and stay open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(errorEnds, O_CLOEXEC) != 0)
    {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errorEnds[1], STDERR_FILENO);

    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The extra entries replace inherited ones of the same name (a program reads the first it finds).
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::set<std::string> replaced;
    for (const std::string& e : extraEnvironment)
        replaced.insert(nameOf(e));
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        if (replaced.count(nameOf(*e)) == 0)
            envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    // The pointers are taken only once the list is complete, since growing it could move the
    // strings.
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno. The write ends are
    // closed right after it, because the pipes do not end while the parent holds them open.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    ::close(errorEnds[1]);
    if (spawned != 0)
    {
        ::close(pipeEnds[0]);
        ::close(errorEnds[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }

    ChildResult result;
    collectOutputs(pipeEnds[0], result.output, errorEnds[0], result.errors);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A child that calls exit(3) gives exitCode 3 and signal 0; one killed by SIGKILL gives
    // exitCode -1 and signal 9.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace Corvane::Testing
