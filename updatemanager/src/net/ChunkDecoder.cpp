/*
 * Turns chunked input into body bytes with a state machine whose whole position lives in its
 * members, so a call may stop at any byte and the next one goes on from there. Decode copies chunk
 * data in blocks and hands the other bytes one by one to Take, which moves the state along. The
 * caller must pass the input beyond `consumed` again.
 */
#include "updatemanager/src/net/ChunkDecoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Corvane::UpdateManager {

namespace {

// More hexadecimal digits than any real chunk size has.
constexpr std::size_t maxSizeDigits = 15;

int hexValue(char byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

bool isBlank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

} // namespace

std::size_t ChunkDecoder::Decode(const char* in, std::size_t inLength, std::size_t& consumed, char* out,
                                 std::size_t outCapacity)
{
    consumed = 0;
    std::size_t produced = 0;
    while (consumed < inLength && state != State::Done)
    {
        if (state != State::Data)
        {
            Take(in[consumed++]);
            continue;
        }
        const std::size_t room = outCapacity - produced;
        // A full output stops the loop at data alone, so line ends and the trailer after the last
        // byte are still taken in the same call.
        if (room == 0)
            break;
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(remaining, std::min(room, inLength - consumed)));
        std::memcpy(out + produced, in + consumed, count);
        produced += count;
        consumed += count;
        remaining -= count;
        if (remaining == 0)
            state = State::DataEnd;
    }
    return produced;
}

void ChunkDecoder::Take(char byte)
{
    switch (state)
    {
    case State::Size:
        // Fifteen digits fill at most 60 bits, so `remaining` cannot overflow; a sixteenth digit
        // falls through to the exception. For "1A\r\n" `remaining` becomes 1, then 26, '\r' leads
        // to Extension and '\n' to Data.
        if (const int value = hexValue(byte); value >= 0 && digits < maxSizeDigits)
        {
            remaining = remaining * 16 + static_cast<std::uint64_t>(value);
            ++digits;
        }
        else if (byte == '\n' && digits > 0)
            EndSizeLine();
        else if ((byte == ';' || byte == ' ' || byte == '\t' || byte == '\r') && digits > 0)
            state = State::Extension;
        else if (!isBlank(byte) || digits > 0)
            throw std::runtime_error("the server sent a malformed chunked body");
        break;
    case State::Extension:
        if (byte == '\n')
            EndSizeLine();
        break;
    case State::DataEnd:
        if (byte == '\n')
            state = State::Size;
        else if (byte != '\r')
            throw std::runtime_error("the server sent a malformed chunked body");
        break;
    case State::Trailer:
        if (byte == '\n')
        {
            if (lineLength == 0)
                state = State::Done;
            lineLength = 0;
        }
        else if (byte != '\r')
            ++lineLength;
        break;
    case State::Data:
    case State::Done:
        break;
    }
}

void ChunkDecoder::EndSizeLine()
{
    digits = 0;
    lineLength = 0;
    // Size 0 marks the last chunk. `remaining` needs no reset for the next size line, as Data has
    // counted it down to 0.
    state = remaining == 0 ? State::Trailer : State::Data;
}

} // namespace Corvane::UpdateManager
