#pragma once

#include "tools/resources-server/ByteRange.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::Tools {

// How a server answers a "Range" header that asks for several ranges at once. A single range is answered
// the same way by all of them.
enum class MultiRange
{
    Multipart,      // 206 with a multipart/byteranges body, one part per range
    NotImplemented, // 501 with a short text body
    FirstOnly,      // 206 with the first satisfiable range alone, as a single range is answered
    Whole           // 200 with the whole content
};

// The parts of a content of known size that a "Range" request header asks for, one range or several
// separated by commas (blanks around them allowed, empty elements left out), each of the forms that ByteRange reads. Ranges that lie
// past the end are dropped; the others are kept in the order asked, overlapping or not. Nothing left asks
// for nothing (416); one range left is a single range; no header, another unit, a malformed range anywhere
// in the list or more than `maxRanges` ranges ask for the whole content.
struct ByteRanges
{
    // A request for more ranges than this gets the whole content, so that a list of many tiny ranges cannot
    // make a server write far more part heads than bytes.
    static constexpr std::size_t maxRanges = 200;

    ByteRange::Kind kind = ByteRange::Kind::Whole;
    std::vector<ByteRange> parts; // the ranges kept, in order: one Partial range or more when kind is Partial
    std::int64_t size = 0;        // the size of the whole content

    static ByteRanges whole(std::int64_t size);
    static ByteRanges resolve(const std::string& rangeHeader, std::int64_t size);

    bool several() const { return parts.size() > 1; }
    // The answer as one range: the whole content, the first part, or the unsatisfiable range.
    ByteRange first() const;
};

} // namespace Corvane::Tools
