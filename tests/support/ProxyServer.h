#pragma once

#include "tests/common/TempFolder.h"
#include "tests/support/ServerProcess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::Testing {

// How the proxy of a test behaves.
struct ProxyServerOptions
{
    std::string user;          // when set, the proxy wants these Basic credentials (407 without them)
    std::string password;
    bool refuseAll = false;    // answer 403 to everything: plain requests filtered out, CONNECT to port 443 only

    // A proxy that refuses everything.
    static ProxyServerOptions refusingAll();
};

// tinyproxy from the system's packages on 127.0.0.1, a free port and a configuration of its own in a
// fresh temporary folder (with its log), running in the foreground as a child of this process until
// destroyed; stopped by its process id. It forwards plain requests (adding a "Via" header that names it)
// and opens CONNECT tunnels to every port, loopback ones included.
class ProxyServer
{
public:
    // The name the proxy gives itself in the "Via" headers it adds.
    static constexpr const char* ViaName = "updater-test-proxy";

    explicit ProxyServer(const ProxyServerOptions& options = ProxyServerOptions());
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // The URL of a proxy that is down: a loopback port where nothing listens (free a moment ago).
    static std::string unreachableUrl();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT", or "http://USER:PASSWORD@127.0.0.1:PORT" with `withCredentials` and the
    // options' credentials.
    std::string url(bool withCredentials = false) const;

    // The request lines the proxy received so far, in order ("GET http://... HTTP/1.1",
    // "CONNECT 127.0.0.1:PORT HTTP/1.1"), taken from its log.
    std::vector<std::string> requestLines() const;
    // Whether it received this request line.
    bool received(const std::string& requestLine) const;
    // Its log so far (for failure messages).
    std::string log() const;

private:
    bool start(const ProxyServerOptions& options);

    TempFolder folder;
    ProxyServerOptions options_;
    std::uint16_t port_ = 0;
    ServerProcess process;
};

} // namespace Corvane::Testing
