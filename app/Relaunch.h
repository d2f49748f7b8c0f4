#pragma once

#include <string>
#include <vector>

namespace Corvane::Updater {

// Filled by the application, used by the entry point once the message loop has ended.
extern std::vector<std::string> relaunchArguments;
extern bool relaunchAtExit;

// The program to start: the first relaunch argument with one leading and one trailing double quote removed.
std::string relaunchProgramPath(const std::string& firstArgument);

// Replaces the process with the product (element 0 of its argument vector as stored, quotes included),
// which inherits the standard streams and the signal mask and dispositions this process was started with,
// and no other descriptor. Exits with code 1 when that fails.
[[noreturn]] void relaunchProduct(const std::vector<std::string>& arguments);

} // namespace Corvane::Updater
