/*
 * Counts bytes first, then hands them to the target stream, whose failure is reported back as a
 * failed write or flush.
 */
#include "tools/resources-server/CountingOutput.h"

namespace Corvane::Tools {

CountingOutput::CountingOutput(std::ostream& target, std::atomic<std::int64_t>& counter)
    : std::ostream(nullptr), buffer(target, counter)
{
    // The base class is constructed before `buffer`, so it starts without one; setting it here
    // also clears the error state left by the null buffer.
    rdbuf(&buffer);
}

CountingOutput::Buffer::int_type CountingOutput::Buffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    counter += 1;
    target.put(traits_type::to_char_type(c));
    return target ? c : traits_type::eof();
}

std::streamsize CountingOutput::Buffer::xsputn(const char* bytes, std::streamsize count)
{
    counter += count;
    target.write(bytes, count);
    return target ? count : 0;
}

int CountingOutput::Buffer::sync()
{
    target.flush();
    return target ? 0 : -1;
}

} // namespace Corvane::Tools
