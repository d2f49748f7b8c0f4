/*
 * Builds display text from plain numbers and strings, without any state. downloading joins the
 * words of bytes and timeLeft into one line. Both choose their unit by the rounded value, so that
 * no text shows a full 1000 kB or 60 s.
 */
#include "ui/DetailText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace Corvane::Updater {

std::string DetailText::product(const std::string& name, const std::string& version)
{
    return version.empty() ? name : name + " " + version;
}

std::string DetailText::bytes(std::int64_t count)
{
    if (count < 1000)
        return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    static constexpr std::array<const char*, 5> units = {"kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(count) / 1000.0;
    std::size_t unit = 0;
    // The unit is chosen after rounding: 999,999 bytes read "1.0 MB", never "1000 kB".
    while (unit + 1 < units.size() && std::round(value) >= 1000.0)
    {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    // Tenths are rounded before the format is chosen: 99.94 gives "99.9", while 99.96 would print
    // as "100.0" and so takes the form without decimals.
    if (std::round(value * 10.0) < 1000.0)
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    return text;
}

std::string DetailText::timeLeft(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0)
        return {};
    long long s = 0;
    // 3.2 s becomes 4, and 0 is raised to 1, so the text never says 0 s.
    if (seconds < 10.0)
        s = std::max(1LL, static_cast<long long>(std::ceil(seconds)));
    else if (seconds < 60.0)
        s = 5 * std::llround(seconds / 5.0);
    else
        s = 60 * std::llround(seconds / 60.0);
    // This tests the rounded value: 58 s rounds to 60 and reads "about 1 min left".
    if (s < 60)
        return "about " + std::to_string(s) + " s left";
    const long long minutes = s / 60;
    if (minutes < 60)
        return "about " + std::to_string(minutes) + " min left";
    // Rounded anew from the seconds, not from the minutes above. 3570 s is 60 minutes there and 5
    // * 12 = 60 here, so the hours start at 1; 5400 s gives 90, "1 h 30 min".
    const long long rounded = 5 * std::llround(seconds / 300.0);
    const long long hours = rounded / 60;
    const long long rest = rounded % 60;
    return "about " + std::to_string(hours) + " h" + (rest == 0 ? "" : " " + std::to_string(rest) + " min") + " left";
}

std::string DetailText::downloading(const std::string& product, std::int64_t done, std::int64_t total,
                                    std::optional<double> secondsLeft)
{
    std::string text = product + " - " + bytes(done) + (total >= 0 ? " of " + bytes(total) : " so far");
    // A missing estimate and one that timeLeft cannot word both give an empty string, which drops
    // the comma as well.
    const std::string left = secondsLeft ? timeLeft(*secondsLeft) : std::string();
    if (!left.empty())
        text += ", " + left;
    return text;
}

} // namespace Corvane::Updater
