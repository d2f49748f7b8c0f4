#pragma once

#include <string>
#include <vector>

namespace Corvane::Updater {

// The options of one run, parsed from the arguments that follow the program name.
struct CommandLine
{
    bool valid = false;
    std::string productSku;
    std::string serverUrl;
    std::string affinity;
    std::vector<std::string> relaunchArguments; // quoted as the relaunch stores them
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Wraps a relaunch argument in double quotes unless it already begins or ends with one.
std::string quoteRelaunchArgument(const std::string& argument);

extern const char* const usageText;
extern const char* const exampleText;

} // namespace Corvane::Updater
