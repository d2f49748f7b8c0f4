#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Corvane::Tools {

// The resources-server program without its process set-up: reads the command line, serves the resources
// folder and reports on the output streams it is given.
class ResourcesServerProgram
{
public:
    // Runs the program with `arguments` (without the program's name). On success it prints the port it
    // listens on as the first line of `out`, serves until `waitForStop` returns and gives 0. A malformed
    // command line prints the usage on `err`; a folder that is missing or not a folder, a port that is not a
    // port number, and a server that cannot start (the port is taken, the certificate or key cannot be
    // used) print one line saying so on `err`. Each of those gives 1, with no server left running.
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const std::function<void()>& waitForStop);

    static const char* usage();
};

} // namespace Corvane::Tools
