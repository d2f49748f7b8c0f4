#pragma once

#include "platform/XpcService.h"

#include <cstdint>
#include <string>

namespace Corvane::Platform {

// One message of this machine's stand-in for the system message service, as carried over a local stream
// socket: a little-endian 32-bit length of the rest, the kind (1 byte), the request identifier (8 bytes),
// the entry count (4 bytes) and per entry its type (1 = text, 2 = bytes), the key and the value, each
// with a 32-bit length before it.
struct LocalXpcFrame
{
    enum class Kind : std::uint8_t
    {
        Message = 0, // no reply expected
        Request = 1, // expects one Reply with the same id
        Reply = 2
    };

    enum class Parse
    {
        Complete,
        Incomplete,
        Malformed
    };

    static constexpr std::uint32_t maxLength = 64u * 1024u * 1024u;

    Kind kind = Kind::Message;
    std::uint64_t id = 0;
    XpcDictionary body;

    std::string encode() const;

    // Takes the first whole frame from the front of `buffer` into `out`. Incomplete leaves the buffer as
    // it is; Malformed means the stream can no longer be read.
    static Parse take(std::string& buffer, LocalXpcFrame& out);
};

} // namespace Corvane::Platform
