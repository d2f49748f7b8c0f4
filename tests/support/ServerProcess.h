#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::Testing {

// A server program from the system's packages, run in the foreground as a child of this process with
// its standard output and error appended to a file, listening on a loopback port; stopped by its process
// id when stopped or destroyed. The test helpers that run such a server (nginx, a proxy) are built on it.
class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // A port of 127.0.0.1 that was free a moment ago: another process may take it before the server does.
    static std::uint16_t freePort();

    // Starts `program` (a full path) with `arguments` (element 0 is its argv[0]) and waits until 127.0.0.1
    // accepts connections on `port`: true then; false when the program ended at once (for example because
    // the port was taken meanwhile). Throws when the program cannot be started, and (with the text of
    // `logFile`) when it runs without accepting connections within 30 s (it is stopped then).
    bool start(const std::string& program, const std::vector<std::string>& arguments, std::uint16_t port,
               const std::string& outputFile, const std::string& logFile);

    // Ends the server (SIGTERM) and waits for it; nothing when it does not run.
    void stop();

private:
    pid_t pid = -1;
};

} // namespace Corvane::Testing
