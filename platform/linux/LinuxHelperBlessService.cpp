#include "platform/HelperBlessService.h"
#include "platform/linux/ExecutableFolder.h"
#include "platform/linux/RuntimeSetting.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#ifndef UPDATER_HELPER_TOOLS_DIR
#define UPDATER_HELPER_TOOLS_DIR ""
#endif

namespace Corvane::Platform {
namespace {

// There is no authorization dialog on this machine: every reference gets the rights it asks for. Blessing
// does what the launch manager would: it starts the helper tool (the program named after the label's last
// part, in the folder of the setting HELPER_TOOLS_DIR, by default the folder of the running executable)
// detached from this process, and waits until the tool reports that its service is listening.
class LinuxHelperBlessService final : public HelperBlessService
{
public:
    std::unique_ptr<Authorization> createAuthorization() override { return std::make_unique<Authorization>(); }

    bool copyRight(Authorization&, const std::string& right, std::uint32_t) override { return !right.empty(); }

    bool blessJob(const std::string& label, Authorization&) override
    {
        const std::size_t dot = label.rfind('.');
        const std::string toolName = dot == std::string::npos ? label : label.substr(dot + 1);
        std::string folder = runtimeSetting("HELPER_TOOLS_DIR", UPDATER_HELPER_TOOLS_DIR);
        if (folder.empty())
            folder = runningExecutableFolder();
        const std::string tool = folder + "/" + toolName;
        if (toolName.empty() || ::access(tool.c_str(), X_OK) != 0)
            return false;

        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return false;
        const int nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const std::string readyText = std::to_string(ready[1]);
        std::vector<std::string> arguments = {tool, "--service", label, "--ready-fd", readyText};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        // Two forks, so that the tool belongs to no one here (the launch manager's job) and leaves no
        // zombie behind. Only async-signal-safe calls between fork and exec.
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::setsid();
            if (::fork() == 0)
            {
                if (nullDevice >= 0)
                    ::dup2(nullDevice, STDIN_FILENO);
                ::fcntl(ready[1], F_SETFD, 0);
                ::execv(argv[0], argv.data());
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        if (nullDevice >= 0)
            ::close(nullDevice);
        if (child < 0)
        {
            ::close(ready[0]);
            return false;
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }

        // The tool writes one byte once it listens; end of file without it means it did not start.
        char byte = 0;
        ssize_t n = -1;
        pollfd wait{ready[0], POLLIN, 0};
        if (::poll(&wait, 1, readyTimeoutMs) > 0)
            n = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        return n == 1;
    }

private:
    static constexpr int readyTimeoutMs = 10000;
};

} // namespace

std::unique_ptr<HelperBlessService> HelperBlessService::createDefault()
{
    return std::make_unique<LinuxHelperBlessService>();
}

} // namespace Corvane::Platform
