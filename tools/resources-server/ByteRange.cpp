/*
 * Turns the text of a "Range" header into byte positions of a content whose size is known.
 * `rangesOf` strips the unit, `resolveOne` reads one range of what is left, and `contentRange`
 * writes the result back as a header value. Malformed text is not an error: it falls back to the
 * range made by `whole`.
 */
#include "tools/resources-server/ByteRange.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

namespace Corvane::Tools {

namespace {

// A position of a range: decimal digits only, within a 64-bit count.
std::optional<std::int64_t> position(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text)
    {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        const int digit = c - '0';
        // Tested before the multiplication, since signed overflow would be undefined. For
        // 922337203685477580, a next digit 7 still passes and gives the 64-bit maximum, while 8 is
        // refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

const std::string bytesUnit = "bytes=";

// Units are named in any case.
bool startsWithBytesUnit(const std::string& header)
{
    if (header.size() < bytesUnit.size())
        return false;
    for (std::size_t i = 0; i < bytesUnit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != bytesUnit[i])
            return false;
    return true;
}

} // namespace

ByteRange ByteRange::whole(std::int64_t size)
{
    ByteRange range;
    range.length = size;
    range.size = size;
    return range;
}

std::optional<std::string> ByteRange::rangesOf(const std::string& rangeHeader)
{
    if (!startsWithBytesUnit(rangeHeader))
        return std::nullopt;
    return rangeHeader.substr(bytesUnit.size());
}

ByteRange ByteRange::resolveOne(const std::string& text, std::int64_t size)
{
    const ByteRange all = whole(size);
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos)
        return all;
    const std::string firstText = text.substr(0, dash);
    const std::optional<std::int64_t> last = position(text.substr(dash + 1));

    std::int64_t first = 0;
    std::int64_t end = size; // one past the last byte asked for
    if (firstText.empty())
    {
        // The last `*last` bytes; a suffix of no byte is one that nothing satisfies.
        if (!last)
            return all;
        // The `min` keeps `first` from going negative: "-500" of 200 bytes starts at 0. For "-0"
        // `first` becomes `size`, which the test below turns into Unsatisfiable.
        first = *last == 0 ? size : size - std::min(*last, size);
    }
    else
    {
        const std::optional<std::int64_t> given = position(firstText);
        // A missing LAST is accepted only when nothing follows the dash: "5-" is open-ended, while
        // "5-x" and "5-3" give the whole content.
        if (!given || (text.size() > dash + 1 && (!last || *last < *given)))
            return all;
        first = *given;
        if (last && *last < size)
            end = *last + 1;
    }

    ByteRange range = all;
    // Empty content always ends here, even for "-5", because `first` is then 0 and so is `size`.
    if (first >= size)
    {
        range.kind = Kind::Unsatisfiable;
        range.start = 0;
        range.length = 0;
        return range;
    }
    range.kind = Kind::Partial;
    range.start = first;
    range.length = end - first;
    return range;
}

std::string ByteRange::contentRange() const
{
    if (kind == Kind::Unsatisfiable)
        return "bytes */" + std::to_string(size);
    // LAST is inclusive, hence the -1: start 100 and length 50 of 200 bytes give "bytes
    // 100-149/200". The length must be at least 1.
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

} // namespace Corvane::Tools
