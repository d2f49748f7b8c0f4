/*
 * Lays out the body of an answer as a row of pieces, each either literal text or a range of the
 * served content. add() keeps the total length in step with the pieces, while write() and
 * placesOf() walk them with a running start, translating between positions in the body and
 * positions in the content.
 */
#include "tools/resources-server/AnswerBody.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

namespace Corvane::Tools {

AnswerBody::AnswerBody(ServedContent content_) : content(std::move(content_)) {}

AnswerBody::AnswerBody(ServedContent content_, const ByteRange& range) : AnswerBody(std::move(content_))
{
    add(Piece{std::string(), range.start, range.length});
}

AnswerBody AnswerBody::multipart(ServedContent source, const std::vector<ByteRange>& parts,
                                 const std::string& partType, const std::string& boundary)
{
    AnswerBody body(std::move(source));
    for (const ByteRange& part : parts)
    {
        body.add(Piece{"\r\n--" + boundary + "\r\nContent-Type: " + partType + "\r\nContent-Range: " +
                           part.contentRange() + "\r\n\r\n",
                       0, 0});
        body.add(Piece{std::string(), part.start, part.length});
    }
    // The closing delimiter has two more hyphens after the boundary, which marks the end of the
    // parts.
    body.add(Piece{"\r\n--" + boundary + "--\r\n", 0, 0});
    return body;
}

std::string AnswerBody::newBoundary()
{
    // A counter that starts at a random number: unlike any other process's, and never the same twice here.
    static std::atomic<unsigned long long> next{std::random_device()() * 1000003ULL};
    char text[24];
    // Padding to 20 digits, the width of the largest 64-bit value, gives boundaries of equal
    // length.
    std::snprintf(text, sizeof text, "%020llu", next.fetch_add(1));
    return text;
}

void AnswerBody::add(Piece piece)
{
    total += piece.length();
    pieces.push_back(std::move(piece));
}

void AnswerBody::write(std::ostream& out, std::int64_t from, std::int64_t count) const
{
    const std::int64_t end = std::min(total, from + count);
    std::int64_t pieceStart = 0;
    for (const Piece& piece : pieces)
    {
        const std::int64_t pieceEnd = pieceStart + piece.length();
        const std::int64_t begin = std::max(from, pieceStart);
        const std::int64_t stop = std::min(end, pieceEnd);
        // Only the overlap of the request with this piece is written. For one piece with start 100
        // and length 50, from 10 and count 20 give begin 10 and stop 30, so 20 bytes are taken at
        // content offset 110.
        if (begin < stop && out)
        {
            if (piece.text.empty())
                content.write(out, piece.from + (begin - pieceStart), stop - begin);
            else
                out.write(piece.text.data() + (begin - pieceStart), static_cast<std::streamsize>(stop - begin));
        }
        pieceStart = pieceEnd;
    }
}

std::vector<std::int64_t> AnswerBody::placesOf(std::int64_t offset) const
{
    std::vector<std::int64_t> places;
    std::int64_t pieceStart = 0;
    for (const Piece& piece : pieces)
    {
        // Ranges may overlap, so one content offset can have several places, or none. With a
        // single range starting at 100 and 50 long, offset 120 is at place 20.
        if (piece.text.empty() && offset >= piece.from && offset < piece.from + piece.count)
            places.push_back(pieceStart + (offset - piece.from));
        pieceStart += piece.length();
    }
    return places;
}

} // namespace Corvane::Tools
