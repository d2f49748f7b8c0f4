/*
 * Forwards writes, seeks and flushes to another stream buffer and, while switched on, digests the
 * bytes which that buffer accepted.
 */
#include "updatemanager/src/net/DigestingOutputBuffer.h"

namespace Corvane::UpdateManager {

// Keeps a reference, so the target must outlive this object. No put area is set up, so single
// characters arrive in `overflow` at once.
DigestingOutputBuffer::DigestingOutputBuffer(std::streambuf& target_) : target(target_) {}

void DigestingOutputBuffer::digestFromHere(bool on)
{
    active = on;
    if (on)
        md5.restart();
}

std::streamsize DigestingOutputBuffer::xsputn(const char* bytes, std::streamsize count)
{
    // The target goes first because it may take less than offered: of 10 bytes with 6 taken, the
    // first 6 are digested.
    const std::streamsize taken = target.sputn(bytes, count);
    if (active && taken > 0)
        md5.update(bytes, static_cast<std::size_t>(taken));
    return taken;
}

DigestingOutputBuffer::int_type DigestingOutputBuffer::overflow(int_type byte)
{
    // An end-of-file argument carries no character to write, so success is reported and nothing is
    // digested.
    if (traits_type::eq_int_type(byte, traits_type::eof()))
        return traits_type::not_eof(byte);
    const char c = traits_type::to_char_type(byte);
    if (traits_type::eq_int_type(target.sputc(c), traits_type::eof()))
        return traits_type::eof();
    if (active)
        md5.update(&c, 1);
    return byte;
}

DigestingOutputBuffer::pos_type DigestingOutputBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                               std::ios_base::openmode which)
{
    return target.pubseekoff(offset, direction, which);
}

DigestingOutputBuffer::pos_type DigestingOutputBuffer::seekpos(pos_type position, std::ios_base::openmode which)
{
    return target.pubseekpos(position, which);
}

int DigestingOutputBuffer::sync()
{
    return target.pubsync();
}

} // namespace Corvane::UpdateManager
