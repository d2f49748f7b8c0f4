#include "tests/support/NginxServer.h"

#include <boost/filesystem.hpp>

#include <stdexcept>
#include <vector>

namespace Corvane::Testing {

namespace {

// The port and the folder that the README's configuration names, and what this test puts in their place.
const std::string readmeListen = "listen 8080;";
const std::string readmeRoot = "root /srv/updater-resources;";

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("the README's nginx configuration has no \"" + from + "\"");
    return text.replace(at, from.size(), to);
}

} // namespace

NginxServer::NginxServer(const std::string& servedFolder)
{
    // The free port is let go before nginx takes it: another test may take it first, then try another.
    for (int tries = 0; tries < 5; ++tries)
    {
        port_ = ServerProcess::freePort();
        if (start(servedFolder))
            return;
        if (errorLog().find("Address already in use") == std::string::npos)
            break;
    }
    throw std::runtime_error("nginx did not start; its error log:\n" + errorLog());
}

NginxServer::~NginxServer() = default;

std::string NginxServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string NginxServer::errorLog() const
{
    return readWholeFile(prefix.file("error.log"));
}

std::string NginxServer::accessLog() const
{
    const std::string path = prefix.file("access.log");
    return boost::filesystem::exists(path) ? readWholeFile(path) : std::string();
}

std::string NginxServer::readmeConfiguration()
{
    const std::string readme = readWholeFile(UPDATER_README_PATH);
    const std::string opening = "```nginx\n";
    const std::size_t begin = readme.find(opening);
    const std::size_t end = begin == std::string::npos ? begin : readme.find("\n```", begin + opening.size());
    if (end == std::string::npos)
        throw std::runtime_error("the README has no ```nginx block");
    return readme.substr(begin + opening.size(), end - begin - opening.size()) + "\n";
}

bool NginxServer::start(const std::string& servedFolder)
{
    const std::string site = replaced(replaced(readmeConfiguration(), readmeListen,
                                               "listen 127.0.0.1:" + std::to_string(port_) + ";"),
                                      readmeRoot, "root \"" + servedFolder + "\";");
    const std::string here = prefix.path().string();
    prefix.write("site.conf", site);
    prefix.write("nginx.conf", "daemon off;\n"
                               "worker_processes 1;\n"
                               "pid \"" + here + "/nginx.pid\";\n"
                               "error_log \"" + here + "/error.log\";\n"
                               "events { worker_connections 64; }\n"
                               "http {\n"
                               "  access_log \"" + here + "/access.log\";\n"
                               "  client_body_temp_path \"" + here + "/client_body\";\n"
                               "  proxy_temp_path \"" + here + "/proxy\";\n"
                               "  fastcgi_temp_path \"" + here + "/fastcgi\";\n"
                               "  uwsgi_temp_path \"" + here + "/uwsgi\";\n"
                               "  scgi_temp_path \"" + here + "/scgi\";\n"
                               "  include \"" + here + "/site.conf\";\n"
                               "}\n");

    const std::vector<std::string> arguments = {"nginx", "-p", here + "/", "-c", here + "/nginx.conf",
                                                "-e", here + "/error.log"};
    // A fast shutdown on the stop (SIGTERM): the master ends its workers, then itself.
    return process.start(UPDATER_NGINX_COMMAND, arguments, port_, here + "/output.log", here + "/error.log");
}

} // namespace Corvane::Testing
