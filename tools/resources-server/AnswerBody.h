#pragma once

#include "tools/resources-server/ByteRange.h"
#include "tools/resources-server/ServedContent.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Corvane::Tools {

// The body of one answer: one range of a content (the whole content being one), or several ranges of it as a
// multipart/byteranges body. The heads of the parts are made up front, so that the length of the body is
// known before anything is sent; the content's bytes are read only as they are written.
class AnswerBody
{
public:
    // The bytes of `range` (Whole or Partial) of `content`.
    AnswerBody(ServedContent content, const ByteRange& range);
    // A multipart/byteranges body with one part per range of `parts` (each Partial), in that order, each with
    // `partType` as its Content-Type and the part's Content-Range, delimited by `boundary`; parts of `source`.
    static AnswerBody multipart(ServedContent source, const std::vector<ByteRange>& parts,
                                const std::string& partType, const std::string& boundary);
    // A boundary for a multipart body, different for every call in one process.
    static std::string newBoundary();

    std::int64_t length() const { return total; }
    // Writes bytes [from, from + count) of the body to `out`.
    void write(std::ostream& out, std::int64_t from, std::int64_t count) const;
    // The offsets in the body where the content's byte at `offset` is sent: none, one, or several when
    // overlapping parts hold it.
    std::vector<std::int64_t> placesOf(std::int64_t offset) const;

private:
    // Either literal text (when not empty) or the content's bytes [from, from + count).
    struct Piece
    {
        std::string text;
        std::int64_t from = 0;
        std::int64_t count = 0;

        std::int64_t length() const { return text.empty() ? count : static_cast<std::int64_t>(text.size()); }
    };

    explicit AnswerBody(ServedContent content);
    void add(Piece piece);

    ServedContent content;
    std::vector<Piece> pieces;
    std::int64_t total = 0;
};

} // namespace Corvane::Tools
