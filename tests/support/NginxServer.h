#pragma once

#include "tests/common/TempFolder.h"
#include "tests/support/ServerProcess.h"

#include <cstdint>
#include <string>

namespace Corvane::Testing {

// nginx from the system's packages serving a resources folder on 127.0.0.1 with the configuration that the
// README gives to makers (its "nginx" block, with the port and the folder of this test in place of the
// README's). The server runs in the foreground as a child of this process, with its own configuration, pid,
// log and temporary files in a fresh temporary folder, until destroyed; it is stopped by its process id.
class NginxServer
{
public:
    explicit NginxServer(const std::string& servedFolder);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT".
    std::string baseUrl() const;
    // The error log so far (for failure messages).
    std::string errorLog() const;
    // The access log so far: one line a request in nginx's "combined" form, the body bytes sent in each.
    std::string accessLog() const;

    // The README's nginx configuration, as written there. Throws when the README has none.
    static std::string readmeConfiguration();

private:
    // Starts nginx on `port`; false when it ended at once (the port was taken meanwhile).
    bool start(const std::string& servedFolder);

    TempFolder prefix;
    std::uint16_t port_ = 0;
    ServerProcess process;
};

} // namespace Corvane::Testing
