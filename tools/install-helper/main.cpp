// The privileged install helper of this machine: serves the helper commands over the local stand-in of the
// system message service until it has been idle for a while.
//
//   InstallHelper [--service NAME] [--root FOLDER] [--info-plist FILE] [--idle-ms N] [--ready-fd FD]
//
// --service   the service to serve (default "com.Corvane.InstallHelper")
// --root      the folder that stands in for the system's root (default: the stand-in system root)
// --info-plist its property list (default: "InstallHelper-Info.plist" beside the executable)
// --idle-ms   how long it waits without a command before it exits (default: setting INSTALL_HELPER_IDLE_MS)
// --ready-fd  a descriptor on which it writes one byte once it listens, then closes it
#include "platform/SystemRoot.h"
#include "platform/linux/ExecutableFolder.h"
#include "platform/linux/LocalXpcListener.h"
#include "platform/linux/RuntimeSetting.h"
#include "tools/install-helper/InstallHelperService.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#ifndef UPDATER_INSTALL_HELPER_IDLE_MS
#define UPDATER_INSTALL_HELPER_IDLE_MS "10000"
#endif

using Corvane::Platform::runtimeSetting;

int main(int argc, char** argv)
{
    std::string service = "com.Corvane.InstallHelper";
    std::string root = Corvane::Platform::systemRoot();
    std::string infoPlist = Corvane::Platform::runningExecutableFolder() + "/InstallHelper-Info.plist";
    std::string idleText = runtimeSetting("INSTALL_HELPER_IDLE_MS", UPDATER_INSTALL_HELPER_IDLE_MS);
    int readyDescriptor = -1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--service")
            service = value;
        else if (option == "--root")
            root = value;
        else if (option == "--info-plist")
            infoPlist = value;
        else if (option == "--idle-ms")
            idleText = value;
        else if (option == "--ready-fd")
            readyDescriptor = std::atoi(value.c_str());
        else
        {
            std::cerr << "InstallHelper: unknown option " << option << "\n";
            return 2;
        }
    }
    if ((argc - 1) % 2 != 0)
    {
        std::cerr << "InstallHelper: option without a value\n";
        return 2;
    }
    const auto idle = std::chrono::milliseconds(std::strtoll(idleText.c_str(), nullptr, 10));

    // Termination requests are taken by the main loop; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Corvane::InstallHelper::InstallHelperService helper(root, infoPlist);
    Corvane::Platform::LocalXpcListener listener(
        service, [&helper](const Corvane::Platform::XpcDictionary& message,
                           const Corvane::Platform::PeerCredentials& peer) {
            Corvane::Platform::XpcDictionary reply;
            reply.setString("source", "InstallHelper");
            const std::string* command = message.data("message");
            reply.setData("message", command != nullptr ? helper.handle(*command, peer.uid) : "error: no message");
            return std::optional<Corvane::Platform::XpcDictionary>(reply);
        });
    std::string error;
    if (!listener.start(error))
    {
        std::cerr << "InstallHelper: " << error << "\n";
        return 1;
    }
    if (readyDescriptor >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(readyDescriptor, &byte, 1);
        ::close(readyDescriptor);
    }

    for (;;)
    {
        const timespec round{0, 100 * 1000 * 1000};
        if (sigtimedwait(&stopSignals, nullptr, &round) > 0)
            break;
        if (listener.handlersRunning() == 0 && std::chrono::steady_clock::now() - listener.lastActivity() > idle)
            break;
    }
    listener.stop();
    return 0;
}
