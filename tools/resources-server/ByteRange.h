#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Corvane::Tools {

// One part of a content of known size that a "Range" request header asks for: "FIRST-LAST" (LAST clipped to
// the end), "FIRST-" (to the end) or "-COUNT" (the last COUNT bytes, or all of them when the content is
// shorter), after the unit "bytes=". A malformed range asks for the whole content, as HTTP lets a server
// answer. ByteRanges reads a whole header, with one range or several.
struct ByteRange
{
    enum class Kind
    {
        Whole,        // no usable range: answer 200 with everything
        Partial,      // the bytes [start, start + length): answer 206
        Unsatisfiable // the range lies past the end, or asks for no byte: answer 416
    };

    Kind kind = Kind::Whole;
    std::int64_t start = 0;
    std::int64_t length = 0; // the bytes sent from `start` (0 when unsatisfiable)
    std::int64_t size = 0;   // the size of the whole content

    static ByteRange whole(std::int64_t size);
    // One range without its unit ("FIRST-LAST", "FIRST-" or "-COUNT"); Whole when it is malformed.
    static ByteRange resolveOne(const std::string& range, std::int64_t size);
    // What follows the unit of a header in "bytes" (named in any case), or nothing for another unit.
    static std::optional<std::string> rangesOf(const std::string& rangeHeader);

    // The Content-Range value of the answer: "bytes FIRST-LAST/SIZE", or "bytes */SIZE" when unsatisfiable.
    std::string contentRange() const;
};

} // namespace Corvane::Tools
