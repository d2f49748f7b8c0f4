// A local resources server for demos. It serves the files of a folder, and answers every request under
// "/api/resources/" with the folder's product description "resources.json", over plain HTTP or HTTPS.
// It prints its port on the first line of its output and runs until it receives SIGINT, SIGTERM or SIGHUP.

#include "tools/resources-server/ResourcesServer.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

const char* const usage =
    "Usage: resources-server --folder FOLDER [--port PORT] [--cert CERT.pem --key KEY.pem]\n"
    "  Serves the files of FOLDER; every request under /api/resources/ gets FOLDER/resources.json.\n"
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
    server.addAlias("/api/resources/", "resources.json");
    std::cout << server.port() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
