#include "updatemanager/src/scanner/BundleVersion.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

// Leading white space, then decimal digits up to the first other character; nullopt without digits or
// when the number does not fit an unsigned int.
std::optional<unsigned> leadingNumber(const std::string& part)
{
    std::size_t pos = 0;
    while (pos < part.size() && (part[pos] == ' ' || part[pos] == '\t' || part[pos] == '\n' || part[pos] == '\r'
                                 || part[pos] == '\f' || part[pos] == '\v'))
        ++pos;
    if (pos == part.size() || part[pos] < '0' || part[pos] > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    for (; pos < part.size() && part[pos] >= '0' && part[pos] <= '9'; ++pos)
    {
        value = value * 10 + static_cast<std::uint64_t>(part[pos] - '0');
        // Checked after each digit, so `value` never goes far beyond 32 bits and the 64-bit
        // arithmetic cannot overflow, however long the digits run.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

} // namespace

std::string BundleVersion(const Corvane::PlistDictionary& plist)
{
    std::string version = plist.PlistString("CFBundleVersion", std::string());
    if (version.empty())
        version = plist.PlistString("CFBundleShortVersionString", std::string());

    // Starts with one part, so text without a dot is one part and an empty text one empty part.
    // "1..2" has three parts, but its empty middle one is refused below.
    std::vector<std::string> parts(1);
    for (char c : version)
    {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    if (parts.size() < 3)
        return std::string();

    std::string result;
    for (std::size_t i = 0; i < 3; ++i)
    {
        const auto number = leadingNumber(parts[i]);
        if (!number)
            return std::string();
        if (i > 0)
            result += ".";
        result += std::to_string(*number);
    }
    // The fourth number is optional: "1.2.3.x" gives "1.2.3" instead of failing. Parts after the
    // fourth are ignored.
    if (parts.size() > 3)
        if (const auto fourth = leadingNumber(parts[3]))
            result += "." + std::to_string(*fourth);
    return result;
}

} // namespace Corvane::UpdateManager
