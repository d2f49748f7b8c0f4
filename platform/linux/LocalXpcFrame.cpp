/*
 * Turns a message into bytes for a stream socket and back. encode writes the body first and puts
 * its length in front; take uses that length to tell whether a whole frame has arrived, then reads
 * the fields in the order encode wrote them. The Reader keeps each read inside the frame, so a
 * wrong inner length makes the frame Malformed.
 */
#include "platform/linux/LocalXpcFrame.h"

namespace Corvane::Platform {
namespace {

// Lowest byte first: 300 in 4 bytes becomes 2C 01 00 00.
void putInteger(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads little-endian integers and length-prefixed texts from a frame body, refusing to run past its end.
class Reader
{
public:
    Reader(const std::string& text, std::size_t begin, std::size_t end) : data(text), position(begin), limit(end) {}

    bool integer(std::uint64_t& value, int bytes)
    {
        // position never passes limit, so the subtraction cannot wrap, whereas adding a large
        // length to position could.
        if (limit - position < static_cast<std::size_t>(bytes))
            return false;
        value = 0;
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over the
        // higher bits.
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[position + i])) << (8 * i);
        position += static_cast<std::size_t>(bytes);
        return true;
    }

    bool text(std::string& value)
    {
        std::uint64_t length = 0;
        if (!integer(length, 4) || limit - position < length)
            return false;
        value.assign(data, position, static_cast<std::size_t>(length));
        position += static_cast<std::size_t>(length);
        return true;
    }

    bool atEnd() const { return position == limit; }

private:
    const std::string& data;
    std::size_t position;
    std::size_t limit;
};

} // namespace

std::string LocalXpcFrame::encode() const
{
    // A message without entries has 1 + 8 + 4 = 13 bytes here, so the length says 13 and the frame
    // is 17 bytes long.
    std::string rest;
    putInteger(rest, static_cast<std::uint8_t>(kind), 1);
    putInteger(rest, id, 8);
    putInteger(rest, body.all().size(), 4);
    for (const auto& [key, entry] : body.all())
    {
        putInteger(rest, entry.isData ? 2 : 1, 1);
        putInteger(rest, key.size(), 4);
        rest += key;
        putInteger(rest, entry.value.size(), 4);
        rest += entry.value;
    }
    std::string frame;
    putInteger(frame, rest.size(), 4);
    return frame + rest;
}

LocalXpcFrame::Parse LocalXpcFrame::take(std::string& buffer, LocalXpcFrame& out)
{
    Reader header(buffer, 0, buffer.size());
    std::uint64_t length = 0;
    if (!header.integer(length, 4))
        return Parse::Incomplete;
    // Checked before waiting for the rest, so an oversized length does not make the caller collect
    // that much data.
    if (length > maxLength)
        return Parse::Malformed;
    if (buffer.size() - 4 < length)
        return Parse::Incomplete;

    Reader body(buffer, 4, 4 + static_cast<std::size_t>(length));
    std::uint64_t kindValue = 0, count = 0;
    LocalXpcFrame frame;
    if (!body.integer(kindValue, 1) || kindValue > static_cast<std::uint8_t>(Kind::Reply) || !body.integer(frame.id, 8)
        || !body.integer(count, 4))
        return Parse::Malformed;
    frame.kind = static_cast<Kind>(kindValue);
    // Each entry takes at least 9 bytes, so a count that is too high soon runs out of data and
    // ends as Malformed.
    for (std::uint64_t i = 0; i < count; ++i)
    {
        std::uint64_t type = 0;
        std::string key, value;
        if (!body.integer(type, 1) || (type != 1 && type != 2) || !body.text(key) || !body.text(value))
            return Parse::Malformed;
        if (type == 2)
            frame.body.setData(key, value);
        else
            frame.body.setString(key, value);
    }
    if (!body.atEnd())
        return Parse::Malformed;
    // The buffer and out change only once the whole frame has proved readable.
    buffer.erase(0, 4 + static_cast<std::size_t>(length));
    out = std::move(frame);
    return Parse::Complete;
}

} // namespace Corvane::Platform
