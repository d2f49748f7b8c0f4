#pragma once

#include <cstddef>
#include <cstdint>

namespace Corvane::UpdateManager {

// Decodes an HTTP/1.1 chunked body as its bytes arrive, in pieces of any size (a size line cut in two, one
// byte at a time): the reader then never has to wait inside a chunk's head, and every wait for the socket
// stays in one place where it can be stopped (see SocketBodyBuffer). Extensions and trailers are skipped.
class ChunkDecoder
{
public:
    // Decodes from `in` (`inLength` bytes) into `out` (room for `outCapacity` bytes) until the input is used
    // up, the output is full or the body has ended. `consumed` receives the input bytes used; returns the
    // body bytes written. Raises std::runtime_error for a malformed chunk head.
    std::size_t Decode(const char* in, std::size_t inLength, std::size_t& consumed, char* out,
                       std::size_t outCapacity);

    // The last chunk and the trailer have been read.
    bool Finished() const { return state == State::Done; }

private:
    enum class State
    {
        Size,      // the chunk's size in hexadecimal
        Extension, // the rest of the size line
        Data,      // the chunk's bytes
        DataEnd,   // the line end after them
        Trailer,   // trailer lines up to an empty one
        Done,
    };

    // Takes one byte of a chunk head or trailer.
    void Take(char byte);
    void EndSizeLine();

    State state = State::Size;
    std::uint64_t remaining = 0;
    std::size_t digits = 0;
    std::size_t lineLength = 0;
};

} // namespace Corvane::UpdateManager
