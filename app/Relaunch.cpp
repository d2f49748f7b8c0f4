#include "app/Relaunch.h"

#include <unistd.h>

#include <cstdlib>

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
    if (!arguments.empty())
    {
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const std::string program = relaunchProgramPath(arguments.front());
        ::execv(program.c_str(), argv.data());
    }
    std::exit(1);
}

} // namespace Corvane::Updater
