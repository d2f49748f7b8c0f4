// A local resources server for trying releases. It serves the files of a resources folder by their paths, as
// the publishing tool lays them out, over plain HTTP or HTTPS: product descriptions (the ARM variant for
// "?architecture=ARM" when there is one; several products asked for at once in one answer) and installers
// (with byte ranges). It prints its port on the first line of its output and runs until it receives SIGINT,
// SIGTERM or SIGHUP.

#include "tools/resources-server/ResourcesServer.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

const char* const usage =
    "Usage: resources-server --folder FOLDER [--port PORT] [--cert CERT.pem --key KEY.pem]\n"
    "  Serves the resources folder FOLDER (made by publish-release) by path, on any free port unless PORT\n"
    "  is given.\n"
    "  With --cert and --key it speaks HTTPS. Prints the port it listens on (127.0.0.1).";

} // namespace

int main(int argc, char** argv)
{
    // Termination signals are taken by sigwait below; block them before any server thread exists.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Corvane::Tools::ResourcesServer::Options options;
    std::string folder;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--folder" && hasValue)
            folder = argv[++i];
        else if (argument == "--port" && hasValue)
            options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        else if (argument == "--cert" && hasValue)
            options.certificateFile = argv[++i];
        else if (argument == "--key" && hasValue)
            options.keyFile = argv[++i];
        else
        {
            std::cerr << usage << std::endl;
            return 1;
        }
    }
    if (folder.empty() || options.certificateFile.empty() != options.keyFile.empty())
    {
        std::cerr << usage << std::endl;
        return 1;
    }
    options.secure = !options.certificateFile.empty();

    Corvane::Tools::ResourcesServer server(options);
    server.serveFolder(folder);
    std::cout << server.port() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
