/*
 * Turns a multipart body that arrives in pieces of any size into calls on a sink: first the range
 * of a part, then its bytes until the length of that range is used up. feed is a state machine
 * that goes from Delimiter to Head to Body and back to Delimiter. Outside Body it gathers a line,
 * across calls if need be, and hands it to takeLine, which passes head lines on to takeHeadField.
 * Failed and Ended are final.
 */
#include "updatemanager/src/net/MultipartByteRanges.h"

#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <algorithm>
#include <cctype>

namespace Corvane::UpdateManager {

namespace {

std::string trimmed(const std::string& text)
{
    return Poco::trim(text);
}

std::optional<std::uint64_t> number(const std::string& text)
{
    Poco::UInt64 value = 0;
    // The digit check comes first so that signs, blanks and separators are refused whatever the
    // parser would accept; the parser then refuses values that do not fit 64 bits.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !Poco::NumberParser::tryParseUnsigned64(text, value))
        return std::nullopt;
    return value;
}

} // namespace

// For "bytes 0-99/200" the result is first 0, length 100 and total 200: both ends of the range are
// inclusive, hence the + 1 in the length.
std::optional<ContentRange> ContentRange::parse(const std::string& value)
{
    const std::string text = trimmed(value);
    if (Poco::icompare(text.substr(0, 6), "bytes ") != 0)
        return std::nullopt;
    const std::size_t dash = text.find('-', 6);
    const std::size_t slash = text.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || dash > slash)
        return std::nullopt;
    const auto first = number(trimmed(text.substr(6, dash - 6)));
    const auto last = number(text.substr(dash + 1, slash - dash - 1));
    const std::string totalText = text.substr(slash + 1);
    if (!first || !last || *last < *first)
        return std::nullopt;
    std::int64_t total = -1;
    if (totalText != "*")
    {
        const auto known = number(totalText);
        // The last byte is an index, so it must be below the total; this also refuses a total of
        // 0. The total must fit the signed field, where -1 means unknown.
        if (!known || *last >= *known || *known > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        total = static_cast<std::int64_t>(*known);
    }
    return ContentRange{*first, *last - *first + 1, total};
}

std::optional<std::string> MultipartByteRanges::boundaryOf(const std::string& contentType)
{
    const std::size_t semicolon = contentType.find(';');
    if (Poco::icompare(trimmed(contentType.substr(0, semicolon)), "multipart/byteranges") != 0 ||
        semicolon == std::string::npos)
        return std::nullopt;
    for (std::size_t at = semicolon; at != std::string::npos;)
    {
        // After the last parameter next is npos; the count then exceeds the text and substr stops
        // at its end.
        const std::size_t next = contentType.find(';', at + 1);
        const std::string parameter = trimmed(contentType.substr(at + 1, next - at - 1));
        at = next;
        const std::size_t equals = parameter.find('=');
        if (equals == std::string::npos || Poco::icompare(trimmed(parameter.substr(0, equals)), "boundary") != 0)
            continue;
        std::string value = trimmed(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // RFC 2046: 1 to 70 characters.
        if (value.empty() || value.size() > 70)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

MultipartByteRanges::MultipartByteRanges(std::string boundary_, Sink sink_)
    : boundary(std::move(boundary_)), sink(std::move(sink_))
{
}

// Returns false so that callers can fail and return in one statement. The first reason is kept.
bool MultipartByteRanges::fail(const std::string& why)
{
    state = State::Failed;
    if (failure.empty())
        failure = why;
    return false;
}

bool MultipartByteRanges::feed(const char* data, std::size_t count)
{
    std::size_t at = 0;
    while (at < count)
    {
        if (state == State::Failed)
            return false;
        if (state == State::Ended)
            return true;
        if (state == State::Body)
        {
            // The minimum is taken in 64 bits because remaining may exceed size_t; the result
            // cannot, as count - at bounds it. With 100 bytes remaining and 30 in this piece, 30
            // are passed on and 70 stay due.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, count - at));
            if (!sink.bytes(data + at, take))
                return fail("the reader of the parts stopped");
            remaining -= take;
            at += take;
            // The line break between a part's bytes and the next boundary is not counted by the
            // range; it reaches takeLine as a blank line and is passed over there.
            if (remaining == 0)
                state = State::Delimiter;
            continue;
        }
        const char c = data[at++];
        if (c != '\n')
        {
            // Checked before the byte is added, so a body without line breaks cannot grow the
            // buffer past MaxLine.
            if (line.size() >= MaxLine)
                return fail("a line of a part's head is longer than " + std::to_string(MaxLine) + " bytes");
            line += c;
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string taken = std::move(line);
        // A moved-from string has an unspecified value, so it is emptied explicitly before the
        // next line is gathered.
        line.clear();
        if (!takeLine(taken))
            return false;
    }
    // An empty piece skips the loop, so an earlier failure has to be reported here too.
    return state != State::Failed;
}

bool MultipartByteRanges::takeLine(const std::string& text)
{
    if (state == State::Head)
        return takeHeadField(text);
    const std::string delimiter = "--" + boundary;
    const std::string bare = Poco::trimRight(text);
    if (bare.empty())
        return true;
    if (bare == delimiter + "--")
    {
        state = State::Ended;
        return true;
    }
    if (bare != delimiter)
        return fail("a part does not begin with the boundary the answer announced");
    state = State::Head;
    fields = 0;
    // Without this a part that lacks a Content-Range would silently take over the range of the
    // part before it.
    range.reset();
    return true;
}

bool MultipartByteRanges::takeHeadField(const std::string& text)
{
    if (!text.empty())
    {
        if (++fields > MaxFields)
            return fail("a part's head has more than " + std::to_string(MaxFields) + " fields");
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos && Poco::icompare(trimmed(text.substr(0, colon)), "Content-Range") == 0)
        {
            // A repeated Content-Range replaces the earlier one; an unreadable one ends the
            // reading at once.
            range = ContentRange::parse(text.substr(colon + 1));
            if (!range)
                return fail("a part's Content-Range \"" + trimmed(text.substr(colon + 1)) + "\" cannot be read");
        }
        return true;
    }
    if (!range)
        return fail("a part has no Content-Range");
    // The sink hears of the part before any of its bytes, and can still refuse it here.
    if (!sink.part(*range))
        return fail("the reader of the parts refused a part");
    remaining = range->length;
    state = State::Body;
    return true;
}

} // namespace Corvane::UpdateManager
