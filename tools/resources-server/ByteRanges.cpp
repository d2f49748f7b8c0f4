/*
 * Splits a "Range" header into its ranges and resolves each one against the content's size through
 * `ByteRange`. `resolve` starts from the whole content and falls back to it as soon as one range
 * is malformed, so a list is honoured entirely or not at all. `first` then reduces the outcome to
 * one range for answers that need only that.
 */
#include "tools/resources-server/ByteRanges.h"

namespace Corvane::Tools {

namespace {

std::string trimmed(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The ranges of a list, without blanks around them; empty elements of the list are left out.
std::vector<std::string> listed(const std::string& ranges)
{
    std::vector<std::string> found;
    std::size_t begin = 0;
    // With `<=` the empty element after a final comma is still visited; `begin` then becomes size
    // + 1 and ends the loop.
    while (begin <= ranges.size())
    {
        std::size_t comma = ranges.find(',', begin);
        if (comma == std::string::npos)
            comma = ranges.size();
        const std::string range = trimmed(ranges.substr(begin, comma - begin));
        if (!range.empty())
            found.push_back(range);
        begin = comma + 1;
    }
    return found;
}

} // namespace

ByteRanges ByteRanges::whole(std::int64_t size)
{
    ByteRanges ranges;
    ranges.size = size;
    return ranges;
}

ByteRanges ByteRanges::resolve(const std::string& rangeHeader, std::int64_t size)
{
    const ByteRanges all = whole(size);
    const std::optional<std::string> text = ByteRange::rangesOf(rangeHeader);
    if (!text)
        return all;
    // A single range is read exactly as ByteRange reads it.
    const std::vector<std::string> asked =
        text->find(',') == std::string::npos ? std::vector<std::string>{*text} : listed(*text);
    // The limit counts the ranges asked for, before those past the end are dropped. A list such as
    // "bytes=," has no element left and also asks for everything.
    if (asked.empty() || asked.size() > maxRanges)
        return all;
    ByteRanges ranges = all;
    for (const std::string& one : asked)
    {
        const ByteRange range = ByteRange::resolveOne(one, size);
        if (range.kind == ByteRange::Kind::Whole)
            return all;
        if (range.kind == ByteRange::Kind::Partial)
            ranges.parts.push_back(range);
    }
    // For 100 bytes, "0-1,900-" keeps one part and is Partial; "900-,950-" keeps none and is
    // Unsatisfiable.
    ranges.kind = ranges.parts.empty() ? ByteRange::Kind::Unsatisfiable : ByteRange::Kind::Partial;
    return ranges;
}

ByteRange ByteRanges::first() const
{
    if (kind == ByteRange::Kind::Partial)
        return parts.front();
    ByteRange range = ByteRange::whole(size);
    if (kind == ByteRange::Kind::Unsatisfiable)
    {
        range.kind = ByteRange::Kind::Unsatisfiable;
        range.length = 0;
    }
    return range;
}

} // namespace Corvane::Tools
