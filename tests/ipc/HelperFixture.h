#pragma once

#include "platform/HelperBlessService.h"
#include "platform/PlatformService.h"
#include "platform/SystemRoot.h"
#include "platform/XpcService.h"
#include "platform/linux/LocalXpcListener.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace Corvane::Testing {

inline std::string helperPlist(const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.Corvane.InstallHelper</string>\n"
           "\t<key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n";
}

// The real blessing stand-in, counting what is asked of it; `declineRights` plays a user who says no.
class CountingBless : public Platform::HelperBlessService
{
public:
    std::unique_ptr<Authorization> createAuthorization() override { return real->createAuthorization(); }
    bool copyRight(Authorization& authorization, const std::string& right, std::uint32_t flags) override
    {
        ++rightRequests;
        lastRight = right;
        lastFlags = flags;
        return !declineRights && real->copyRight(authorization, right, flags);
    }
    bool blessJob(const std::string& label, Authorization& authorization) override
    {
        ++blessings;
        lastLabel = label;
        return real->blessJob(label, authorization);
    }

    std::unique_ptr<Platform::HelperBlessService> real = Platform::HelperBlessService::createDefault();
    std::atomic<int> rightRequests{0};
    std::atomic<int> blessings{0};
    std::string lastRight;
    std::uint32_t lastFlags = 0;
    std::string lastLabel;
    bool declineRights = false;
};

// The real message service stand-in, recording the text of every request sent through it; `beforeSend`, when
// set, is called with each request's text just before the request leaves (after every check of the sender).
class RecordingXpc : public Platform::XpcService
{
public:
    class Connection : public Platform::XpcConnection
    {
    public:
        Connection(std::unique_ptr<Platform::XpcConnection> realConnection, RecordingXpc& recorder)
            : real(std::move(realConnection)), owner(recorder)
        {
        }
        void setEventHandler(Handler handler) override { real->setEventHandler(std::move(handler)); }
        void resume() override { real->resume(); }
        void cancel() override { real->cancel(); }
        void send(const Platform::XpcDictionary& message) override { real->send(message); }
        void sendWithReply(const Platform::XpcDictionary& message, Handler reply) override
        {
            const std::string* text = message.data("message");
            owner.record(text ? *text : "?");
            if (owner.beforeSend)
                owner.beforeSend(text ? *text : "?");
            real->sendWithReply(message, std::move(reply));
        }

    private:
        std::unique_ptr<Platform::XpcConnection> real;
        RecordingXpc& owner;
    };

    std::unique_ptr<Platform::XpcConnection> createMachServiceConnection(const std::string& name, bool privileged) override
    {
        return std::make_unique<Connection>(real->createMachServiceConnection(name, privileged), *this);
    }
    void record(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(text);
    }
    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    std::function<void(const std::string& request)> beforeSend;

private:
    std::unique_ptr<Platform::XpcService> real = Platform::XpcService::createDefault();
    std::mutex mutex;
    std::vector<std::string> requests;
};

// Everything the install helper and its client need, in a folder of this test: the service folder, the
// helper's root, the application's resources with the carried copy of the helper's property list (the
// one the build ships, unless a test writes another), and the helper tool's folder. Every helper started
// during the test is stopped at its end.
class HelperFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setSetting("XPC_SERVICE_DIR", temp.file("services"));
        setSetting("INSTALL_HELPER_ROOT", root());
        setSetting("BUNDLE_RESOURCES_DIR", temp.file("resources"));
        setSetting("HELPER_TOOLS_DIR", INSTALL_HELPER_DIR);
        setSetting("INSTALL_HELPER_IDLE_MS", "20000");
        temp.write("resources/InstallHelper-Info.plist", readWholeFile(HELPER_PLIST_SOURCE));
        boost::filesystem::create_directories(temp.file("outside"));
    }

    void TearDown() override
    {
        // Helpers that still hold the service's name: found through the listener's peer credentials.
        for (int round = 0; round < 5; ++round)
        {
            const pid_t listener = listeningPid();
            if (listener <= 0)
                break;
            ::kill(listener, SIGTERM);
            waitGone(listener);
        }
        for (pid_t child : children)
        {
            ::kill(child, SIGTERM);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        // The latest setting first, so that a variable set twice gets its first old value back.
        while (!settings.empty())
            settings.pop_back();
    }

    std::string root() const { return temp.file("root"); }
    std::string productFolder() const { return root() + Platform::productFolderPath; }
    std::string servicePath() const
    {
        return Platform::LocalXpcListener::socketPathFor("com.Corvane.InstallHelper");
    }

    // Starts the helper tool directly (not through the blessing) with a property list of `version`.
    void startHelper(const std::string& version)
    {
        const std::string plist = temp.write("running-" + std::to_string(children.size()) + ".plist",
                                             helperPlist(version));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::vector<std::string> arguments = {INSTALL_HELPER_PATH, "--service", "com.Corvane.InstallHelper",
                                              "--info-plist", plist, "--ready-fd", std::to_string(ready[1])};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        const int started = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
        ::close(ready[1]);
        ASSERT_EQ(started, 0);
        children.push_back(child);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the helper did not start";
        ::close(ready[0]);
    }

    // Whether the helper started last ends by itself within `seconds`.
    bool lastHelperEndsWithin(int seconds)
    {
        for (int i = 0; i < seconds * 100; ++i)
        {
            int status = 0;
            if (::waitpid(children.back(), &status, WNOHANG) == children.back())
            {
                children.pop_back();
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void setSetting(const std::string& name, const std::string& value)
    {
        settings.emplace_back("CORVANE_" + name, value);
    }

    // The process listening at the helper's service name, or 0.
    pid_t listeningPid() const
    {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = servicePath();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        pid_t pid = 0;
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        {
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
                pid = peer.pid;
        }
        ::close(descriptor);
        return pid;
    }

    static void waitGone(pid_t pid)
    {
        for (int i = 0; i < 1000; ++i)
        {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const std::size_t close = text.rfind(')');
            if (text.empty() || (close != std::string::npos && text.compare(close, 3, ") Z") == 0))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
    }

    TempFolder temp;
    LogCapture log{{"install"}};
    CountingBless bless;
    RecordingXpc xpc;
    Platform::ScopedService<Platform::HelperBlessService> blessScope{bless};
    Platform::ScopedService<Platform::XpcService> xpcScope{xpc};

private:
    std::vector<pid_t> children;
    std::deque<ScopedEnv> settings;
};

} // namespace Corvane::Testing
