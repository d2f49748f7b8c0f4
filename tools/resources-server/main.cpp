// A local resources server for trying releases. It serves the files of a resources folder by their paths, as
// the publishing tool lays them out, over plain HTTP or HTTPS: product descriptions (the ARM variant for
// "?architecture=ARM" when there is one; several products asked for at once in one answer) and installers
// (with byte ranges). It prints its port on the first line of its output and runs until it receives SIGINT,
// SIGTERM or SIGHUP. See ResourcesServerProgram.

#include "tools/resources-server/ResourcesServerProgram.h"

#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Termination signals are taken by sigwait below; block them before any server thread exists.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    return Corvane::Tools::ResourcesServerProgram::run(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                                       std::cerr, [&signals] {
                                                           int received = 0;
                                                           sigwait(&signals, &received);
                                                       });
}
