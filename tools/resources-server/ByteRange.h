#pragma once

#include <cstdint>
#include <string>

namespace Corvane::Tools {

// The part of a content of known size that a "Range" request header asks for. One range of bytes is
// understood: "bytes=FIRST-LAST" (LAST clipped to the end), "bytes=FIRST-" (to the end) and "bytes=-COUNT"
// (the last COUNT bytes, or all of them when the content is shorter). No header, a malformed one, another
// unit or several ranges at once ask for the whole content, as HTTP lets a server answer.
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
    static ByteRange resolve(const std::string& rangeHeader, std::int64_t size);

    // The Content-Range value of the answer: "bytes FIRST-LAST/SIZE", or "bytes */SIZE" when unsatisfiable.
    std::string contentRange() const;
};

} // namespace Corvane::Tools
