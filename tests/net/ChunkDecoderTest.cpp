/*
 * Checks that chunked transfer coding decodes to the same body however input and output are split.
 * One helper runs the decode loop for all the tests; a single decoder lives through that loop, so
 * its state must survive a break at any byte.
 */
#include "updatemanager/src/net/ChunkDecoder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Corvane::UpdateManager {
namespace {

// Decodes `encoded` fed in pieces of `piece` bytes into an output of `room` bytes at a time; the body, and
// whether the decoder saw the end.
std::string decodeInPieces(const std::string& encoded, std::size_t piece, std::size_t room, bool& finished)
{
    ChunkDecoder decoder;
    std::string body;
    std::string out(room, '\0');
    for (std::size_t at = 0; at < encoded.size(); at += piece)
    {
        const std::string part = encoded.substr(at, piece);
        std::size_t used = 0;
        // A full output buffer can leave part of the piece unread, so the rest is offered again
        // from `used`.
        while (used < part.size() && !decoder.Finished())
        {
            std::size_t consumed = 0;
            const std::size_t got = decoder.Decode(part.data() + used, part.size() - used, consumed, out.data(), room);
            body.append(out.data(), got);
            used += consumed;
        }
    }
    finished = decoder.Finished();
    return body;
}

TEST(ChunkDecoder, DecodesWhateverThePiecesAndTheRoom)
{
    // Sizes are hexadecimal: A announces the ten digits. The second chunk carries an extension and
    // a lone space; the trailer must not reach the body.
    const std::string encoded = "5\r\nhello\r\n1;name=value\r\n \r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, encoded.size()})
        for (const std::size_t room : {std::size_t{1}, std::size_t{3}, std::size_t{64}})
        {
            bool finished = false;
            EXPECT_EQ(decodeInPieces(encoded, piece, room, finished), "hello 0123456789") << piece << " " << room;
            EXPECT_TRUE(finished) << piece << " " << room;
        }
}

TEST(ChunkDecoder, BodyWithoutItsLastChunkIsNotFinished)
{
    // Starts true, so the check below passes only if the helper stored false.
    bool finished = true;
    EXPECT_EQ(decodeInPieces("5\r\nhello\r\n3\r\nab", 4, 16, finished), "helloab");
    EXPECT_FALSE(finished);
}

TEST(ChunkDecoder, MalformedHeadsAreRefused)
{
    // In turn: no hex digit, X where the chunk's CRLF belongs, and 17 hex digits, one more than 64
    // bits hold.
    for (const std::string encoded : {"xyz\r\n", "5\r\nhelloX\r\n", "12345678901234567\r\n"})
    {
        bool finished = false;
        EXPECT_THROW(decodeInPieces(encoded, 1, 16, finished), std::runtime_error) << encoded;
    }
}

} // namespace
} // namespace Corvane::UpdateManager
