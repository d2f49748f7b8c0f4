// The reader of multipart/byteranges answers: a body read in pieces of any size, with the part bytes
// checked to be exactly the parts' announced lengths; and the Content-Type and Content-Range readers.
#include "updatemanager/src/net/MultipartByteRanges.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using Corvane::UpdateManager::ContentRange;
using Corvane::UpdateManager::MultipartByteRanges;

// Splits the fuzz input in two: the first byte picks the piece size and the rest is the body. The
// two static readers get just a short prefix of it, and their results are dropped since not
// crashing is what counts there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The added one keeps the step of the loop below from being zero, which would never end. A
    // first byte of 200 gives 200 % 97 = 6, so pieces of 7 bytes.
    const std::size_t piece = 1 + data[0] % 97;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    ContentRange::parse(body.substr(0, 64));
    MultipartByteRanges::boundaryOf(body.substr(0, 128));

    std::uint64_t announced = 0;
    std::uint64_t received = 0;
    MultipartByteRanges reader("0000000001", {[&](const ContentRange& range) {
                                                  // A negative total skips the bounds check. With a
                                                  // total of 100, first 90 and length 10 pass, while
                                                  // first 91 aborts.
                                                  if (range.length == 0 || (range.total >= 0 &&
                                                      range.first + range.length > static_cast<std::uint64_t>(range.total)))
                                                      std::abort();
                                                  // Both sums run over all parts, so they must be
                                                  // equal whenever a new part starts; before the first
                                                  // one both are 0.
                                                  if (received != announced)
                                                      std::abort(); // the part before ended early
                                                  announced += range.length;
                                                  return true;
                                              },
                                              [&](const char*, std::size_t count) {
                                                  received += count;
                                                  if (received > announced)
                                                      std::abort();
                                                  return true;
                                              }});
    for (std::size_t at = 0; at < body.size(); at += piece)
        if (!reader.feed(body.data() + at, std::min(piece, body.size() - at)))
            break;
    return 0;
}
