#include "tests/common/ScopedEnv.h"
#include "updatemanager/src/net/ProxySettings.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

using Corvane::Testing::ScopedEnv;

// ---- no_proxy matching ----

struct BypassCase
{
    const char* noProxy;
    const char* host;
    bool bypassed;
};

std::ostream& operator<<(std::ostream& out, const BypassCase& c)
{
    return out << "no_proxy=\"" << c.noProxy << "\" host=\"" << c.host << "\"";
}

class NoProxyMatching : public ::testing::TestWithParam<BypassCase>
{
};

TEST_P(NoProxyMatching, Table)
{
    EXPECT_EQ(ProxySettings::Bypasses(GetParam().noProxy, GetParam().host), GetParam().bypassed);
}

INSTANTIATE_TEST_SUITE_P(
    Net, NoProxyMatching,
    ::testing::Values(
        BypassCase{"", "example.com", false},
        BypassCase{" , ,", "example.com", false},
        // "*" alone or anywhere in the list: every host.
        BypassCase{"*", "example.com", true},
        BypassCase{"*", "127.0.0.1", true},
        BypassCase{"other.org,*", "example.com", true},
        // Host names match themselves and their sub-domains, at a dot only.
        BypassCase{"example.com", "example.com", true},
        BypassCase{"example.com", "www.example.com", true},
        BypassCase{"example.com", "badexample.com", false},
        BypassCase{"example.com", "example.com.evil.org", false},
        BypassCase{"www.example.com", "example.com", false},
        // Domain suffixes with a leading dot or "*.": also the domain itself.
        BypassCase{".example.com", "example.com", true},
        BypassCase{".example.com", "a.b.example.com", true},
        BypassCase{"*.example.com", "www.example.com", true},
        BypassCase{"*.example.com", "example.com", true},
        BypassCase{".example.com", "badexample.com", false},
        // Case and the trailing dot of a fully qualified name do not matter.
        BypassCase{"EXAMPLE.com", "www.Example.COM", true},
        BypassCase{"example.com.", "example.com", true},
        BypassCase{"example.com", "example.com.", true},
        // Ports are ignored.
        BypassCase{"example.com:8080", "example.com", true},
        BypassCase{"127.0.0.1:3128", "127.0.0.1", true},
        BypassCase{"[::1]:8080", "::1", true},
        // Separated by commas or blanks.
        BypassCase{"other.org, example.com", "example.com", true},
        BypassCase{"other.org example.com", "example.com", true},
        BypassCase{"other.org,\texample.com", "example.com", true},
        BypassCase{"other.org,example.net", "example.com", false},
        // IP addresses compare as addresses.
        BypassCase{"127.0.0.1", "127.0.0.1", true},
        BypassCase{"127.0.0.1", "127.0.0.2", false},
        BypassCase{"::1", "::1", true},
        BypassCase{"::1", "[::1]", true},
        BypassCase{"[::1]", "::1", true},
        BypassCase{"0:0::1", "::1", true},
        BypassCase{"::1", "127.0.0.1", false},
        // Address ranges.
        BypassCase{"10.0.0.0/8", "10.1.2.3", true},
        BypassCase{"10.0.0.0/8", "11.0.0.1", false},
        BypassCase{"192.168.1.0/24", "192.168.1.77", true},
        BypassCase{"192.168.1.0/24", "192.168.2.1", false},
        BypassCase{"fd00::/8", "fd12:3456::1", true},
        BypassCase{"fd00::/8", "fe80::1", false},
        BypassCase{"10.0.0.0/8", "ten.example.com", false},
        BypassCase{"10.0.0.0/99", "10.0.0.1", false},
        // Nothing is resolved: a name never matches an address, nor an address a name.
        BypassCase{"localhost", "127.0.0.1", false},
        BypassCase{"127.0.0.1", "localhost", false}));

// ---- the proxy URL ----

struct ParseCase
{
    const char* value;
    const char* host;
    std::uint16_t port;
    const char* user;
    const char* password;
    const char* name;
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c)
{
    return out << "\"" << c.value << "\"";
}

class ProxyUrlParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ProxyUrlParsing, Table)
{
    const ParseCase& c = GetParam();
    const ProxySettings::Proxy proxy = ProxySettings::Parse("https_proxy", c.value);
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.port, c.port);
    EXPECT_EQ(proxy.user, c.user);
    EXPECT_EQ(proxy.password, c.password);
    EXPECT_EQ(proxy.name, std::string(c.name) + " (https_proxy)");
}

INSTANTIATE_TEST_SUITE_P(
    Net, ProxyUrlParsing,
    ::testing::Values(
        ParseCase{"http://127.0.0.1:3128", "127.0.0.1", 3128, "", "", "http://127.0.0.1:3128"},
        ParseCase{"127.0.0.1:3128", "127.0.0.1", 3128, "", "", "http://127.0.0.1:3128"},
        ParseCase{"  HTTP://proxy.example:8080/  ", "proxy.example", 8080, "", "", "http://proxy.example:8080"},
        ParseCase{"http://proxy.example:8080/ignored/path", "proxy.example", 8080, "", "",
                  "http://proxy.example:8080"},
        ParseCase{"proxy.example", "proxy.example", 1080, "", "", "http://proxy.example:1080"},
        ParseCase{"http://[::1]:3128", "::1", 3128, "", "", "http://[::1]:3128"},
        ParseCase{"http://alice:s3cret@proxy:3128", "proxy", 3128, "alice", "s3cret", "http://alice:***@proxy:3128"},
        ParseCase{"http://alice:s%40c%3Aret@proxy:3128", "proxy", 3128, "alice", "s@c:ret",
                  "http://alice:***@proxy:3128"},
        ParseCase{"http://al%20ice@proxy:3128", "proxy", 3128, "al ice", "", "http://al%20ice@proxy:3128"},
        ParseCase{"http://alice:@proxy:3128", "proxy", 3128, "alice", "", "http://alice:***@proxy:3128"},
        ParseCase{"http://alice:p@ss@proxy:3128", "proxy", 3128, "alice", "p@ss", "http://alice:***@proxy:3128"}));

TEST(ProxyUrlParsing, UnusableValuesAreRefusedWithoutTheirPassword)
{
    for (const std::string value : {"socks5://bob:topsecret@proxy:1080", "https://bob:topsecret@proxy:3128",
                                    "http://bob:topsecret@:3128", "http://bob:topsecret@proxy:99999",
                                    "http://bob:topsecret@proxy:0", "http://bob:topsecret@proxy:31a8",
                                    "http://bob:topsecret@[::1", "http://bob:topsecret@[::1]x"})
    {
        try
        {
            ProxySettings::Parse("http_proxy", value);
            ADD_FAILURE() << value << " was taken";
        }
        catch (const Poco::InvalidArgumentException& error)
        {
            const std::string text = error.displayText();
            EXPECT_NE(text.find("http_proxy names no usable proxy (" + value.substr(0, value.find(':') + 1)),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("bob:***@"), std::string::npos) << text;
            EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
        }
    }
}

TEST(ProxyRefusal, CodesThatThroughAProxyCountAsTheProxys)
{
    for (const bool sentCredentials : {false, true})
    {
        for (const int code : {403, 407, 500, 502, 503, 504})
            EXPECT_TRUE(ProxySettings::IsProxyRefusal(code, sentCredentials)) << code;
        for (const int code : {200, 206, 301, 404, 416})
            EXPECT_FALSE(ProxySettings::IsProxyRefusal(code, sentCredentials)) << code;
    }
    EXPECT_TRUE(ProxySettings::IsProxyRefusal(401, true));
    EXPECT_FALSE(ProxySettings::IsProxyRefusal(401, false));
}

// ---- which variables apply ----

// Every variable the settings read, removed for the test (whatever the machine has set), then the
// case's values.
class ProxyEnvironment
{
public:
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values)
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                                 "REQUEST_METHOD", "all_proxy", "ALL_PROXY"})
        {
            const auto found = values.find(name);
            variables.push_back(std::make_unique<ScopedEnv>(
                name, found == values.end() ? std::nullopt : std::optional<std::string>(found->second)));
        }
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> variables;
};

struct EnvironmentCase
{
    const char* name;
    std::map<std::string, std::string> environment;
    // The proxy name (see Proxy::name) chosen for a plain and for a secure request to example.com; empty
    // for a direct request.
    const char* plain;
    const char* secure;
};

std::ostream& operator<<(std::ostream& out, const EnvironmentCase& c)
{
    return out << c.name;
}

class ProxyVariables : public ::testing::TestWithParam<EnvironmentCase>
{
};

TEST_P(ProxyVariables, Table)
{
    const EnvironmentCase& c = GetParam();
    const ProxyEnvironment environment(c.environment);
    const ProxySettings settings = ProxySettings::FromEnvironment();
    const auto nameOf = [](const std::optional<ProxySettings::Proxy>& proxy) {
        return proxy ? proxy->name : std::string();
    };
    EXPECT_EQ(nameOf(settings.For(false, "example.com")), c.plain);
    EXPECT_EQ(nameOf(settings.For(true, "example.com")), c.secure);
}

INSTANTIATE_TEST_SUITE_P(
    Net, ProxyVariables,
    ::testing::Values(
        EnvironmentCase{"nothing set: every request direct", {}, "", ""},
        EnvironmentCase{"http_proxy: plain requests only",
                        {{"http_proxy", "lower:1"}},
                        "http://lower:1 (http_proxy)",
                        ""},
        EnvironmentCase{"https_proxy: secure requests only",
                        {{"https_proxy", "lower:2"}},
                        "",
                        "http://lower:2 (https_proxy)"},
        EnvironmentCase{"upper case alone is read",
                        {{"HTTP_PROXY", "upper:1"}, {"HTTPS_PROXY", "upper:2"}},
                        "http://upper:1 (HTTP_PROXY)",
                        "http://upper:2 (HTTPS_PROXY)"},
        EnvironmentCase{"lower case first",
                        {{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:1"}, {"https_proxy", "lower:2"},
                         {"HTTPS_PROXY", "upper:2"}},
                        "http://lower:1 (http_proxy)",
                        "http://lower:2 (https_proxy)"},
        EnvironmentCase{"an empty lower-case variable turns its upper-case twin off",
                        {{"http_proxy", ""}, {"HTTP_PROXY", "upper:1"}, {"https_proxy", ""},
                         {"HTTPS_PROXY", "upper:2"}},
                        "",
                        ""},
        EnvironmentCase{"HTTP_PROXY is not read by a CGI program",
                        {{"HTTP_PROXY", "client-header:1"}, {"HTTPS_PROXY", "upper:2"}, {"REQUEST_METHOD", "GET"}},
                        "",
                        "http://upper:2 (HTTPS_PROXY)"},
        EnvironmentCase{"http_proxy is read by a CGI program",
                        {{"http_proxy", "lower:1"}, {"REQUEST_METHOD", "GET"}},
                        "http://lower:1 (http_proxy)",
                        ""},
        EnvironmentCase{"all_proxy is not read", {{"all_proxy", "any:1"}, {"ALL_PROXY", "any:2"}}, "", ""},
        EnvironmentCase{"no_proxy sends the listed host direct",
                        {{"http_proxy", "lower:1"}, {"https_proxy", "lower:2"}, {"no_proxy", ".example.com"}},
                        "",
                        ""},
        EnvironmentCase{"NO_PROXY is read when no_proxy is absent",
                        {{"http_proxy", "lower:1"}, {"NO_PROXY", "example.com"}},
                        "",
                        ""},
        EnvironmentCase{"an empty no_proxy hides NO_PROXY",
                        {{"http_proxy", "lower:1"}, {"no_proxy", ""}, {"NO_PROXY", "example.com"}},
                        "http://lower:1 (http_proxy)",
                        ""},
        EnvironmentCase{"no_proxy naming another host changes nothing",
                        {{"https_proxy", "lower:2"}, {"no_proxy", "example.org,localhost"}},
                        "",
                        "http://lower:2 (https_proxy)"}));

TEST(ProxyVariables, AnUnusableProxyFailsOnlyTheRequestsItApplies)
{
    const ProxyEnvironment environment({{"https_proxy", "socks5://proxy:1080"}, {"http_proxy", "proxy:3128"},
                                        {"no_proxy", "inside.example"}});
    const ProxySettings settings = ProxySettings::FromEnvironment();
    EXPECT_THROW(settings.For(true, "example.com"), Poco::InvalidArgumentException);
    EXPECT_FALSE(settings.For(true, "inside.example"));
    ASSERT_TRUE(settings.For(false, "example.com"));
    EXPECT_EQ(settings.For(false, "example.com")->port, 3128);
}

} // namespace
} // namespace Corvane::UpdateManager
