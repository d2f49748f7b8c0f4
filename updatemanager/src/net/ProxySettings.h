#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// Which proxy, if any, a request goes through, decided from the environment as curl decides it.
//
// - An https:// request reads `https_proxy`, and only when that variable is absent `HTTPS_PROXY`; a
//   plain http:// request reads `http_proxy`, then `HTTP_PROXY`. A variable that is present but empty
//   means "no proxy" and hides its upper-case twin, so `https_proxy= updater ...` runs one command direct.
// - curl never reads `HTTP_PROXY`: in a CGI program the variable may come from a client's "Proxy:"
//   request header. The updater is a desktop program and reads it like every other variable, except
//   when `REQUEST_METHOD` is set, which is how a CGI program knows that it runs as one.
// - `no_proxy` (then `NO_PROXY`) lists, separated by commas or blanks, the hosts reached directly: "*"
//   (every host), host names (also their sub-domains), domain suffixes (".example.com" or
//   "*.example.com", also matching example.com itself), IP addresses (IPv6 with or without brackets) and
//   address ranges ("10.0.0.0/8"). Ports in the entries are ignored; names compare without regard to
//   case and without a trailing dot; nothing is resolved (localhost does not match 127.0.0.1).
// - A proxy is written "[http://][user[:password]@]host[:port][/]"; user and password may be
//   percent-encoded; without a port the proxy listens on 1080, as for curl. Only plain HTTP proxies
//   exist for the program (an HTTPS request is tunnelled through CONNECT, end to end with the server).
class ProxySettings
{
public:
    // One proxy as an environment variable names it.
    struct Proxy
    {
        std::string host;
        std::uint16_t port = DefaultPort;
        std::string user;
        std::string password;
        // The proxy's URL with "***" for the password, and the variable it came from: for log lines.
        std::string name;

        // Whether the proxy URL names a user or a password: Basic credentials go to the proxy.
        bool HasCredentials() const { return !user.empty() || !password.empty(); }

        bool operator==(const Proxy& other) const
        {
            return host == other.host && port == other.port && user == other.user && password == other.password;
        }
        bool operator!=(const Proxy& other) const { return !(*this == other); }
    };

    static constexpr std::uint16_t DefaultPort = 1080;

    // No proxy at all.
    ProxySettings() = default;

    // The settings of the environment as it is now.
    static ProxySettings FromEnvironment();

    // The proxy for a request to `host` (as its URL names it), or nothing for a direct connection. Throws
    // Poco::InvalidArgumentException, naming the variable and its value without the password, when the
    // variable that applies holds no usable proxy.
    std::optional<Proxy> For(bool secure, const std::string& host) const;

    // Whether the `noProxy` list sends requests to `host` directly.
    static bool Bypasses(const std::string& noProxy, const std::string& host);

    // The proxy that `value` of the variable `variable` names; throws as `For` does.
    static Proxy Parse(const std::string& variable, const std::string& value);

    // Whether an answer with this status code to a plain request sent through a proxy counts as the
    // proxy's refusal (or its failure to reach the server) rather than the server's answer: 403 and 407,
    // every 5xx code (proxies answer 500, 502, 503 or 504 when they cannot reach the server), and 401
    // when the request carried credentials for the proxy (some proxies, tinyproxy among them, answer
    // wrong proxy credentials so). A plain request cannot tell the proxy's answer from the server's;
    // through a proxy these end a request as a server that cannot be reached does, so a download is
    // resumed later instead of given up.
    static bool IsProxyRefusal(int statusCode, bool sentCredentials);

private:
    // A variable that applies: its name and value; an empty name when none is set.
    struct Setting
    {
        std::string variable;
        std::string value;
    };

    Setting http;
    Setting https;
    std::string noProxy;
};

} // namespace Corvane::UpdateManager
