#include "updatemanager/src/net/UrlPath.h"

#include <cstring>

namespace Corvane::UpdateManager {
namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Characters a path or query holds as they are besides the unreserved ones: the separators and the
// sub-delimiters, less ";" and "," (encoded for the resources server), and "#" that begins the fragment.
bool keptInUrl(char c)
{
    return isUnreserved(c) || (c != '\0' && std::strchr("/?#:@!$&'()*+=", c) != nullptr);
}

void appendEscape(std::string& out, char c)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Where the part after the scheme and authority begins: a text without "://" (nor a leading "//") is a path.
std::size_t afterAuthority(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    std::size_t authority = 0;
    if (scheme != std::string::npos && scheme < url.find_first_of("/?#"))
        authority = scheme + 3;
    else if (url.compare(0, 2, "//") == 0)
        authority = 2;
    else
        return 0;
    const std::size_t end = url.find_first_of("/?#", authority);
    return end == std::string::npos ? url.size() : end;
}

} // namespace

std::string EncodedUrl(const std::string& url)
{
    const std::size_t start = afterAuthority(url);
    std::string encoded = url.substr(0, start);
    const std::size_t fragment = url.find('#', start);
    for (std::size_t i = start; i < url.size(); ++i)
    {
        const char c = url[i];
        const bool escape = c == '%' && i + 2 < url.size() && isHexDigit(url[i + 1]) && isHexDigit(url[i + 2]);
        if (escape || (keptInUrl(c) && (c != '#' || i == fragment)))
            encoded += c;
        else
            appendEscape(encoded, c);
    }
    return encoded;
}

std::string RequestTarget(const std::string& url)
{
    const std::string encoded = EncodedUrl(url);
    const std::size_t start = afterAuthority(encoded);
    std::string target = encoded.substr(start, encoded.find('#', start) - start);
    if (target.empty() || target[0] != '/')
        target.insert(0, "/");
    return target;
}

std::string UrlSegment(const std::string& name)
{
    std::string encoded;
    for (const char c : name)
    {
        if (isUnreserved(c))
            encoded += c;
        else
            appendEscape(encoded, c);
    }
    return encoded;
}

} // namespace Corvane::UpdateManager
