#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// One "Content-Range: bytes FIRST-LAST/TOTAL" value ("*" for an unknown total: -1).
struct ContentRange
{
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    std::int64_t total = -1;

    // Nothing for any other form, a last byte before the first, or a range past a known total.
    static std::optional<ContentRange> parse(const std::string& value);
};

// Reads a "multipart/byteranges" body as it arrives, piece by piece: each part's head (its Content-Range
// is required, other fields are passed over) and then exactly the part's bytes, counted by its range, so
// that the bytes are never searched for the boundary. The sink is told of each part and of its bytes; it
// stops the reading by answering false. Heads are bounded (line length, field count), so that a hostile
// body cannot make the reader hold more than a few KiB.
class MultipartByteRanges
{
public:
    struct Sink
    {
        std::function<bool(const ContentRange& part)> part;
        std::function<bool(const char* bytes, std::size_t count)> bytes;
    };

    // The boundary of a "Content-Type" value ("multipart/byteranges; boundary=XYZ"): nothing when the
    // value is of another type or names no usable boundary.
    static std::optional<std::string> boundaryOf(const std::string& contentType);

    MultipartByteRanges(std::string boundary, Sink sink);

    // Reads the next `count` bytes of the body; false when the body is malformed or the sink stopped it
    // (see `error`), and from then on.
    bool feed(const char* data, std::size_t count);

    // Whether the closing delimiter arrived.
    bool ended() const { return state == State::Ended; }
    // Why the reading stopped; empty while it has not.
    const std::string& error() const { return failure; }

private:
    enum class State
    {
        Delimiter, // before a part (or the closing delimiter): blank lines, then "--boundary"
        Head,      // the part's head fields, up to a blank line
        Body,      // the part's bytes
        Ended,     // after "--boundary--": what follows is ignored
        Failed
    };
    static constexpr std::size_t MaxLine = 1024;
    static constexpr int MaxFields = 16;

    bool takeLine(const std::string& line);
    bool takeHeadField(const std::string& line);
    bool fail(const std::string& why);

    std::string boundary;
    Sink sink;
    State state = State::Delimiter;
    std::string line;
    int fields = 0;
    std::optional<ContentRange> range;
    std::uint64_t remaining = 0;
    std::string failure;
};

} // namespace Corvane::UpdateManager
