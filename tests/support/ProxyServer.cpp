#include "tests/support/ProxyServer.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace Corvane::Testing {

ProxyServer::ProxyServer(const ProxyServerOptions& options) : options_(options)
{
    // The free port is let go before the proxy takes it: another test may take it first, then try another.
    for (int tries = 0; tries < 5; ++tries)
    {
        port_ = ServerProcess::freePort();
        if (start(options))
            return;
    }
    throw std::runtime_error("tinyproxy did not start; its log:\n" + log());
}

ProxyServer::~ProxyServer() = default;

ProxyServerOptions ProxyServerOptions::refusingAll()
{
    ProxyServerOptions options;
    options.refuseAll = true;
    return options;
}

std::string ProxyServer::unreachableUrl()
{
    return "http://127.0.0.1:" + std::to_string(ServerProcess::freePort());
}

std::string ProxyServer::url(bool withCredentials) const
{
    const std::string credentials =
        withCredentials && !options_.user.empty() ? options_.user + ":" + options_.password + "@" : std::string();
    return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
}

bool ProxyServer::start(const ProxyServerOptions& options)
{
    const std::string here = folder.path().string();
    std::string configuration = "Port " + std::to_string(port_) + "\n"
                                "Listen 127.0.0.1\n"
                                "Timeout 60\n"
                                "LogFile \"" + here + "/proxy.log\"\n"
                                "LogLevel Connect\n"
                                "MaxClients 50\n"
                                "Allow 127.0.0.1\n"
                                "ViaProxyName \"" + ViaName + "\"\n";
    if (!options.user.empty())
        configuration += "BasicAuth " + options.user + " " + options.password + "\n";
    if (options.refuseAll)
    {
        folder.write("nothing.filter", "");
        configuration += "ConnectPort 443\n"
                         "Filter \"" + here + "/nothing.filter\"\n"
                         "FilterDefaultDeny Yes\n";
    }
    folder.write("proxy.conf", configuration);
    return process.start(UPDATER_TINYPROXY_COMMAND, {"tinyproxy", "-d", "-c", here + "/proxy.conf"}, port_,
                         here + "/output.log", here + "/proxy.log");
}

std::vector<std::string> ProxyServer::requestLines() const
{
    // "CONNECT   Mon DD HH:MM:SS.mmm [pid]: Request (file descriptor N): GET http://... HTTP/1.1"
    static const std::string marker = ": Request (file descriptor ";
    std::vector<std::string> lines;
    std::istringstream in(readWholeFile(folder.file("proxy.log")));
    for (std::string line; std::getline(in, line);)
    {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        const std::size_t colon = line.find("): ", at + marker.size());
        if (colon != std::string::npos)
            lines.push_back(line.substr(colon + 3));
    }
    return lines;
}

bool ProxyServer::received(const std::string& requestLine) const
{
    const std::vector<std::string> lines = requestLines();
    return std::find(lines.begin(), lines.end(), requestLine) != lines.end();
}

std::string ProxyServer::log() const
{
    return readWholeFile(folder.file("proxy.log")) + readWholeFile(folder.file("output.log"));
}

} // namespace Corvane::Testing
