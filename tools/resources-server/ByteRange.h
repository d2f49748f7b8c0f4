#pragma once

#include <cstdint>
#include <string>

namespace Corvane::Tools {

// The part of a content of known size that a "Range" request header asks for. Only the form "bytes=N-" is
// understood; any other header, or none, asks for the whole content.
struct ByteRange
{
    enum class Kind
    {
        Whole,        // no usable range: answer 200 with everything
        Partial,      // from `start` to the end: answer 206
        Unsatisfiable // `start` lies at or past the end: answer 416
    };

    Kind kind = Kind::Whole;
    std::int64_t start = 0;
    std::int64_t length = 0; // the bytes from `start` to the end (0 when unsatisfiable)
    std::int64_t size = 0;   // the size of the whole content

    static ByteRange whole(std::int64_t size);
    static ByteRange resolve(const std::string& rangeHeader, std::int64_t size);

    // The Content-Range value of the answer: "bytes START-LAST/SIZE", or "bytes */SIZE" when unsatisfiable.
    std::string contentRange() const;
};

} // namespace Corvane::Tools
