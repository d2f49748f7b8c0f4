#include "app/Relaunch.h"

#include "app/CloseOnExec.h"
#include "app/SignalState.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Corvane::Updater {

std::vector<std::string> relaunchArguments;
bool relaunchAtExit = false;

std::string relaunchProgramPath(const std::string& firstArgument)
{
    std::string path = firstArgument;
    if (!path.empty() && path.front() == '"')
        path.erase(path.begin());
    if (!path.empty() && path.back() == '"')
        path.pop_back();
    return path;
}

void relaunchProduct(const std::vector<std::string>& arguments)
{
    // The new image starts with empty buffers: whatever was printed last must leave first.
    std::cout.flush();
    std::fflush(nullptr);
    if (!arguments.empty())
    {
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const std::string program = relaunchProgramPath(arguments.front());
        // The product gets nothing of this process but its standard streams, and the signal state that
        // this process was started with.
        markDescriptorsCloseOnExec(STDERR_FILENO + 1);
        startupSignalState().restore();
        ::execv(program.c_str(), argv.data());
    }
    std::exit(1);
}

} // namespace Corvane::Updater
