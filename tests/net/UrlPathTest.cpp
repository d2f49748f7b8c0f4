// The percent-encoding of the addresses the updater requests, and of a name taken literally as one piece of a
// path (the ids of a description request).
#include "updatemanager/src/net/UrlPath.h"

#include <gtest/gtest.h>

namespace Corvane::UpdateManager {
namespace {

struct UrlCase
{
    std::string url;
    std::string encoded;
    std::string target;
};

TEST(UrlPath, EncodesWhatAPathMayNotHoldAndKeepsEscapes)
{
    // A percent sign is kept only when two hex digits follow: %2f and %41 pass unchanged, in their
    // own letter case, while "a%2" becomes "a%252". Bytes above 0x7F are encoded one by one, so
    // the two bytes of é give %C3%A9. The first "#" starts the fragment and stays; a second one
    // becomes %23.
    const UrlCase cases[] = {
        {"http://h/My App 1.0.zip", "http://h/My%20App%201.0.zip", "/My%20App%201.0.zip"},
        {"http://h/My%20App.zip", "http://h/My%20App.zip", "/My%20App.zip"},
        {"http://h/a%2fb%3B%C3%A9", "http://h/a%2fb%3B%C3%A9", "/a%2fb%3B%C3%A9"},
        {"http://h/100%.zip", "http://h/100%25.zip", "/100%25.zip"},
        {"http://h/a%zz", "http://h/a%25zz", "/a%25zz"},
        {"http://h/a%2", "http://h/a%252", "/a%252"},
        {"http://h/a%", "http://h/a%25", "/a%25"},
        {"http://h/soft/A;B/mac/latest", "http://h/soft/A%3BB/mac/latest", "/soft/A%3BB/mac/latest"},
        {"http://h/x?a,b", "http://h/x?a%2Cb", "/x?a%2Cb"},
        {"http://h/caf\xC3\xA9.zip", "http://h/caf%C3%A9.zip", "/caf%C3%A9.zip"},
        {"http://h/a\tb\x7F\"<>\\^`{|}[]", "http://h/a%09b%7F%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D",
         "/a%09b%7F%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
        {"http://h/(x)!$&'*+=:@~-._", "http://h/(x)!$&'*+=:@~-._", "/(x)!$&'*+=:@~-._"},
        {"https://h:8443/a b?q=a b&r=%41#frag ment#2", "https://h:8443/a%20b?q=a%20b&r=%41#frag%20ment%232",
         "/a%20b?q=a%20b&r=%41"},
        {"http://user:pass@h:80", "http://user:pass@h:80", "/"},
        {"http://h?x=1", "http://h?x=1", "/?x=1"},
        {"/from the root", "/from%20the%20root", "/from%20the%20root"},
        {"//mirror/a b", "//mirror/a%20b", "/a%20b"},
    };
    for (const UrlCase& c : cases)
    {
        EXPECT_EQ(EncodedUrl(c.url), c.encoded) << c.url;
        EXPECT_EQ(RequestTarget(c.url), c.target) << c.url;
        // An address is encoded once: what the rule wrote stays as it is.
        EXPECT_EQ(EncodedUrl(c.encoded), c.encoded) << c.url;
        // The target must not depend on whether the caller encoded the address beforehand.
        EXPECT_EQ(RequestTarget(c.encoded), c.target) << c.url;
    }
}

TEST(UrlPath, SegmentTakesANameLiterally)
{
    // Unlike in an address, a percent sign here is always plain text: "My%20App.zip" becomes
    // "My%2520App.zip". The separators "?", "#" and "/" are encoded too, since left alone they
    // would end the segment or split it in two.
    const std::pair<std::string, std::string> cases[] = {
        {"My App 1.0.zip", "My%20App%201.0.zip"},
        {"My%20App.zip", "My%2520App.zip"},
        {"100%", "100%25"},
        {"a%zz", "a%25zz"},
        {"A;B", "A%3BB"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"a?b#c/d", "a%3Fb%23c%2Fd"},
        {"Plain-Name_1.0~", "Plain-Name_1.0~"},
        {"", ""},
    };
    for (const auto& [name, segment] : cases)
    {
        // An empty name gives an empty segment, and the target is then just "/".
        EXPECT_EQ(UrlSegment(name), segment) << name;
        // The request sends a segment as it is.
        EXPECT_EQ(RequestTarget("http://h/" + segment), "/" + segment) << name;
    }
}

} // namespace
} // namespace Corvane::UpdateManager
