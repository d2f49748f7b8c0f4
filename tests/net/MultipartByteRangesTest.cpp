// The reader of "multipart/byteranges" bodies: parts are found by their heads and counted by their ranges,
// whatever the pieces the body arrives in, and a malformed or hostile body stops the reading with a reason.
#include "updatemanager/src/net/MultipartByteRanges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

struct Part
{
    std::uint64_t first = 0;
    std::int64_t total = 0;
    std::string bytes;
    bool operator==(const Part& other) const
    {
        return first == other.first && total == other.total && bytes == other.bytes;
    }
};

// Reads `body` fed `piece` bytes at a time; the parts read, and the error when the reading stopped.
std::vector<Part> read(const std::string& body, std::size_t piece, std::string& error, bool& ended)
{
    std::vector<Part> parts;
    MultipartByteRanges reader("XYZ", {[&parts](const ContentRange& range) {
                                           parts.push_back({range.first, range.total, {}});
                                           return true;
                                       },
                                       [&parts](const char* bytes, std::size_t count) {
                                           parts.back().bytes.append(bytes, count);
                                           return true;
                                       }});
    for (std::size_t at = 0; at < body.size(); at += piece)
        if (!reader.feed(body.data() + at, std::min(piece, body.size() - at)))
            break;
    error = reader.error();
    ended = reader.ended();
    return parts;
}

const std::string wellFormed = "\r\n--XYZ\r\nContent-Type: application/zip\r\nContent-Range: bytes 0-5/100\r\n\r\n"
                               "ab\r\n--\r\n--XYZ\r\ncontent-range: bytes 50-52/100\r\n\r\n--X\r\n--XYZ--\r\n";

TEST(MultipartByteRanges, PartsAreCountedByTheirRangesWhateverThePieces)
{
    const std::vector<Part> expected{{0, 100, "ab\r\n--"}, {50, 100, "--X"}};
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, wellFormed.size()})
    {
        std::string error;
        bool ended = false;
        EXPECT_EQ(read(wellFormed, piece, error, ended), expected) << piece;
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_TRUE(ended);
    }
}

TEST(MultipartByteRanges, MalformedBodiesStopTheReadingWithAReason)
{
    const struct
    {
        const char* name;
        std::string body;
        const char* reason;
    } cases[] = {
        {"another boundary", "--ABC\r\nContent-Range: bytes 0-1/9\r\n\r\nab\r\n--ABC--\r\n", "boundary"},
        {"no range", "--XYZ\r\nContent-Type: x\r\n\r\nab\r\n--XYZ--\r\n", "no Content-Range"},
        {"unreadable range", "--XYZ\r\nContent-Range: bytes 5-1/9\r\n\r\n", "cannot be read"},
        {"range past the total", "--XYZ\r\nContent-Range: bytes 0-9/9\r\n\r\n", "cannot be read"},
        {"endless line", "--XYZ\r\n" + std::string(5000, 'a'), "longer than"},
        {"endless head", "--XYZ\r\n" + std::string(40 * 3, 'a') + [] {
             std::string fields;
             for (int i = 0; i < 20; ++i)
                 fields += "X-Field: 1\r\n";
             return fields;
         }(),
         "more than"},
    };
    for (const auto& c : cases)
    {
        std::string error;
        bool ended = false;
        read(c.body, 3, error, ended);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(ended) << c.name;
    }
}

TEST(MultipartByteRanges, TheBoundaryIsTakenFromTheContentType)
{
    EXPECT_EQ(MultipartByteRanges::boundaryOf("multipart/byteranges; boundary=00000000001"), "00000000001");
    EXPECT_EQ(MultipartByteRanges::boundaryOf("Multipart/ByteRanges;charset=x; Boundary=\"a b\""), "a b");
    EXPECT_EQ(MultipartByteRanges::boundaryOf("application/zip"), std::nullopt);
    EXPECT_EQ(MultipartByteRanges::boundaryOf("multipart/byteranges"), std::nullopt);
    EXPECT_EQ(MultipartByteRanges::boundaryOf("multipart/byteranges; boundary="), std::nullopt);
    EXPECT_EQ(MultipartByteRanges::boundaryOf("multipart/byteranges; boundary=" + std::string(71, 'b')), std::nullopt);
}

TEST(MultipartByteRanges, ContentRangesAreReadStrictly)
{
    const auto range = ContentRange::parse("bytes 10-19/100");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 10u);
    EXPECT_EQ(range->length, 10u);
    EXPECT_EQ(range->total, 100);
    EXPECT_EQ(ContentRange::parse("bytes 0-0/*")->total, -1);
    for (const char* bad : {"bytes */100", "bytes 10-9/100", "bytes 0-100/100", "items 0-1/2", "bytes -1-2/9",
                            "bytes 0-1/x", "bytes 1-2", "bytes 99999999999999999999-1/2"})
        EXPECT_FALSE(ContentRange::parse(bad)) << bad;
}

} // namespace
} // namespace Corvane::UpdateManager
