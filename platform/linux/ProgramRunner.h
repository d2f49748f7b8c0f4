#pragma once

#include <string>
#include <vector>

namespace Corvane::Platform {

// Runs `program` (a full path, never looked up and never given to a shell) with `arguments`, each passed
// as one argument, with the caller's environment and standard streams, and waits for it to end.
// Returns the raw wait status (0 when the program exited with code 0), or -1 when it could not be started.
int runProgramAndWait(const std::string& program, const std::vector<std::string>& arguments);

} // namespace Corvane::Platform
