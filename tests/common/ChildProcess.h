#pragma once

#include <string>
#include <vector>

namespace Corvane::Testing {

struct ChildResult
{
    int exitCode = -1;   // -1 when the child did not exit normally
    int signal = 0;      // the signal that ended it, if any
    std::string output;  // its standard output
    std::string errors;  // its standard error stream
};

// Runs `program` with `arguments` (element 0 is the program's own argv[0]) and extra environment entries
// ("NAME=value", each replacing an inherited one of that name), collects its standard output and its
// standard error stream and waits for it to end.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& extraEnvironment = {});

} // namespace Corvane::Testing
