#include "tests/support/NginxServer.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace Corvane::Testing {

namespace {

// The port and the folder that the README's configuration names, and what this test puts in their place.
const std::string readmeListen = "listen 8080;";
const std::string readmeRoot = "root /srv/updater-resources;";

std::uint16_t freePort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket.address().port();
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("the README's nginx configuration has no \"" + from + "\"");
    return text.replace(at, from.size(), to);
}

bool accepts(std::uint16_t port)
{
    try
    {
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", port), Poco::Timespan(1, 0));
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

NginxServer::NginxServer(const std::string& servedFolder)
{
    // The free port is let go before nginx takes it: another test may take it first, then try another.
    for (int tries = 0; tries < 5; ++tries)
    {
        port_ = freePort();
        if (start(servedFolder))
            return;
        if (errorLog().find("Address already in use") == std::string::npos)
            break;
    }
    throw std::runtime_error("nginx did not start; its error log:\n" + errorLog());
}

NginxServer::~NginxServer()
{
    stop();
}

std::string NginxServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string NginxServer::errorLog() const
{
    return readWholeFile(prefix.file("error.log"));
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
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string output = here + "/output.log";
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = ::posix_spawn(&pid, UPDATER_NGINX_COMMAND, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        pid = -1;
        throw std::runtime_error(std::string("cannot start " UPDATER_NGINX_COMMAND ": ") + std::strerror(spawned));
    }

    // Ready once it accepts connections; ended at once when it could not listen.
    for (int waited = 0; waited < 3000; ++waited)
    {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return false;
        }
        if (accepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    throw std::runtime_error("nginx does not accept connections; its error log:\n" + errorLog());
}

void NginxServer::stop()
{
    if (pid <= 0)
        return;
    // A fast shutdown: the master ends its workers, then itself.
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    pid = -1;
}

} // namespace Corvane::Testing
