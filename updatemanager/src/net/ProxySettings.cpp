/*
 * Takes a snapshot of the proxy variables and decides from it, request by request, which proxy
 * applies. FromEnvironment fills the settings; For then picks the variable by scheme, checks the
 * host against the bypass list and lets Parse take the value apart. Values stay text until a
 * request needs them, so a malformed one throws from For and not while the environment is read.
 * Host names on both sides of a bypass check go through comparable, which is what lets
 * entryMatches use plain string comparison.
 */
#include "updatemanager/src/net/ProxySettings.h"

#include "updatemanager/src/net/LoggedUrl.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <cstdlib>

namespace Corvane::UpdateManager {

namespace {

// The value of `name` when it is set (also when it is empty).
std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A host name or address as entries and URLs are compared: lower case, without brackets around an IPv6
// address and without the trailing dot of a fully qualified name.
std::string comparable(std::string host)
{
    host = Poco::toLower(host);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

// An entry of the list without its port: "[::1]:8080" and "example.com:8080" lose ":8080"; an IPv6
// address without brackets (more than one colon) is left whole.
std::string withoutPort(const std::string& entry)
{
    if (!entry.empty() && entry.front() == '[')
    {
        const std::size_t close = entry.find(']');
        // The brackets stay on here, since comparable removes them later; an entry with an
        // unclosed bracket is returned whole.
        return close == std::string::npos ? entry : entry.substr(0, close + 1);
    }
    const std::size_t colon = entry.find(':');
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
        return entry.substr(0, colon);
    return entry;
}

// Whether `address` lies in the range "address/bits" of `entry`; false when the entry is no range.
bool inRange(const std::string& entry, const Poco::Net::IPAddress& address)
{
    const std::size_t slash = entry.find('/');
    Poco::Net::IPAddress base;
    unsigned bits = 0;
    // The prefix length is checked against the address size, 32 bits for IPv4 and 128 for IPv6,
    // before a mask is built from it.
    if (!Poco::Net::IPAddress::tryParse(comparable(entry.substr(0, slash)), base) ||
        !Poco::NumberParser::tryParseUnsigned(entry.substr(slash + 1), bits) || base.family() != address.family() ||
        bits > base.length() * 8)
        return false;
    const Poco::Net::IPAddress mask(bits, base.family());
    return (base & mask) == (address & mask);
}

bool entryMatches(std::string entry, const std::string& host)
{
    entry = Poco::toLower(entry);
    if (entry == "*")
        return true;
    Poco::Net::IPAddress hostAddress;
    const bool hostIsAddress = Poco::Net::IPAddress::tryParse(host, hostAddress);
    // Ranges are handled before withoutPort and comparable, which expect a single host and not an
    // address with a prefix length.
    if (entry.find('/') != std::string::npos)
        return hostIsAddress && inRange(entry, hostAddress);
    entry = comparable(withoutPort(entry));
    Poco::Net::IPAddress entryAddress;
    // Addresses are compared as values, so "0:0:0:0:0:0:0:1" matches "::1". An address entry never
    // reaches the suffix test below.
    if (Poco::Net::IPAddress::tryParse(entry, entryAddress))
        return hostIsAddress && entryAddress == hostAddress;
    if (entry.compare(0, 2, "*.") == 0)
        entry.erase(0, 2);
    else if (entry.compare(0, 1, ".") == 0)
        entry.erase(0, 1);
    // Entries such as "." or ":8080" have no name left and match nothing.
    if (entry.empty())
        return false;
    return host == entry ||
           (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.');
}

[[noreturn]] void refuse(const std::string& variable, const std::string& value, const std::string& why)
{
    // The message repeats the variable's value, which may hold a password, so the value goes
    // through LoggedUrl first.
    throw Poco::InvalidArgumentException(variable + " names no usable proxy (" + LoggedUrl(value) + "): " + why);
}

std::string decoded(const std::string& text)
{
    // Poco appends the decoded text to its output, so this has to start empty.
    std::string result;
    Poco::URI::decode(text, result);
    return result;
}

} // namespace

ProxySettings ProxySettings::FromEnvironment()
{
    // The lower-case variable first; when it is set, even empty, the upper-case one is not read.
    const auto pick = [](const char* lower, const char* upper) {
        Setting setting;
        for (const char* name : {lower, upper})
        {
            if (name == nullptr)
                continue;
            if (const std::optional<std::string> value = environmentValue(name))
            {
                setting.variable = name;
                // A value of nothing but blanks becomes empty here and so also means no proxy.
                setting.value = trimmed(*value);
                break;
            }
        }
        return setting;
    };
    // In a CGI program HTTP_PROXY may hold a client's "Proxy:" header: never a proxy to use.
    const bool cgi = environmentValue("REQUEST_METHOD").has_value();
    ProxySettings settings;
    settings.http = pick("http_proxy", cgi ? nullptr : "HTTP_PROXY");
    settings.https = pick("https_proxy", "HTTPS_PROXY");
    settings.noProxy = pick("no_proxy", "NO_PROXY").value;
    return settings;
}

std::optional<ProxySettings::Proxy> ProxySettings::For(bool secure, const std::string& host) const
{
    const Setting& setting = secure ? https : http;
    // The bypass list is consulted before the value is parsed, so an unusable proxy value does not
    // disturb requests to hosts that are reached directly.
    if (setting.value.empty() || Bypasses(noProxy, host))
        return std::nullopt;
    return Parse(setting.variable, setting.value);
}

bool ProxySettings::Bypasses(const std::string& noProxy, const std::string& host)
{
    const std::string target = comparable(host);
    std::size_t begin = 0;
    while (begin < noProxy.size())
    {
        std::size_t end = noProxy.find_first_of(", \t", begin);
        if (end == std::string::npos)
            end = noProxy.size();
        const std::string entry = noProxy.substr(begin, end - begin);
        if (!entry.empty() && entryMatches(entry, target))
            return true;
        // Neighbouring separators give empty entries, which are skipped: "a.com, b.com" splits
        // into "a.com", "" and "b.com". After the last entry begin passes the size and ends the
        // loop.
        begin = end + 1;
    }
    return false;
}

ProxySettings::Proxy ProxySettings::Parse(const std::string& variable, const std::string& value)
{
    std::string rest = trimmed(value);
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos)
    {
        if (Poco::icompare(rest.substr(0, schemeEnd), "http") != 0)
            refuse(variable, value, "only http:// proxies are supported");
        rest.erase(0, schemeEnd + 3);
    }
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    // A path after the proxy's address means nothing to a proxy and is ignored, as curl ignores it.
    const std::string authority = rest.substr(0, authorityEnd);

    Proxy proxy;
    // The last "@" separates the user information from the host, so a raw "@" in a password stays
    // part of the password.
    const std::size_t at = authority.rfind('@');
    std::string hostAndPort = authority;
    if (at != std::string::npos)
    {
        const std::string userInfo = authority.substr(0, at);
        // The split comes before the decoding, so an encoded colon stays in the user name:
        // "a%3Ab:c" gives user "a:b" and password "c".
        const std::size_t colon = userInfo.find(':');
        proxy.user = decoded(userInfo.substr(0, colon));
        if (colon != std::string::npos)
            proxy.password = decoded(userInfo.substr(colon + 1));
        hostAndPort = authority.substr(at + 1);
    }

    std::string portText;
    if (!hostAndPort.empty() && hostAndPort.front() == '[')
    {
        const std::size_t close = hostAndPort.find(']');
        if (close == std::string::npos)
            refuse(variable, value, "unclosed bracket");
        // The host is stored without brackets: "[::1]:3128" gives host "::1" and port text "3128".
        proxy.host = hostAndPort.substr(1, close - 1);
        if (close + 1 < hostAndPort.size())
        {
            if (hostAndPort[close + 1] != ':')
                refuse(variable, value, "text after the address");
            portText = hostAndPort.substr(close + 2);
        }
    }
    else
    {
        // An IPv6 address without brackets ends in a refusal: "fe80::1" leaves ":1" as port text,
        // and "::1" leaves no host.
        const std::size_t colon = hostAndPort.find(':');
        proxy.host = hostAndPort.substr(0, colon);
        if (colon != std::string::npos)
            portText = hostAndPort.substr(colon + 1);
    }
    if (proxy.host.empty())
        refuse(variable, value, "no host");
    if (portText.find_first_not_of("0123456789") != std::string::npos)
        refuse(variable, value, "bad port");
    // An absent port, also after a bare colon as in "proxy:", keeps DefaultPort.
    if (!portText.empty())
    {
        unsigned port = 0;
        // The range is checked before the cast to 16 bits, which would turn 65536 into 0.
        if (!Poco::NumberParser::tryParseUnsigned(portText, port) || port == 0 || port > 65535)
            refuse(variable, value, "bad port");
        proxy.port = static_cast<std::uint16_t>(port);
    }

    // Only an IPv6 address can hold a colon here, and the name needs its brackets back to keep
    // address and port apart.
    const bool bracketed = proxy.host.find(':') != std::string::npos;
    std::string name = "http://";
    if (at != std::string::npos)
    {
        std::string user;
        // The decoded user is encoded again, with ":", "@" and "/" reserved, so that these
        // characters do not read as separators in the name.
        Poco::URI::encode(proxy.user, ":@/", user);
        name += user + (authority.substr(0, at).find(':') != std::string::npos ? ":***" : "") + "@";
    }
    name += (bracketed ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
    proxy.name = name + " (" + variable + ")";
    return proxy;
}

bool ProxySettings::IsProxyRefusal(int statusCode, bool sentCredentials)
{
    // Without credentials for the proxy a 401 is taken as the server's own answer.
    return statusCode == 403 || statusCode == 407 || (statusCode >= 500 && statusCode <= 599) ||
           (statusCode == 401 && sentCredentials);
}

} // namespace Corvane::UpdateManager
