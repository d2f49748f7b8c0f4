#include "tools/resources-server/ByteRange.h"

#include <Poco/NumberParser.h>

namespace Corvane::Tools {

ByteRange ByteRange::whole(std::int64_t size)
{
    ByteRange range;
    range.length = size;
    range.size = size;
    return range;
}

ByteRange ByteRange::resolve(const std::string& rangeHeader, std::int64_t size)
{
    ByteRange range = whole(size);
    if (rangeHeader.compare(0, 6, "bytes=") != 0)
        return range;
    Poco::Int64 first = 0;
    const std::string text = rangeHeader.substr(6, rangeHeader.find('-') - 6);
    if (!Poco::NumberParser::tryParse64(text, first) || first < 0)
        return range;
    range.start = first;
    if (range.start >= size)
    {
        range.kind = Kind::Unsatisfiable;
        range.length = 0;
        return range;
    }
    range.kind = Kind::Partial;
    range.length = size - range.start;
    return range;
}

std::string ByteRange::contentRange() const
{
    if (kind == Kind::Unsatisfiable)
        return "bytes */" + std::to_string(size);
    return "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

} // namespace Corvane::Tools
