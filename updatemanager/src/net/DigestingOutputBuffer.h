#pragma once

#include "updatemanager/src/model/EvpDigest.h"

#include <streambuf>

namespace Corvane::UpdateManager {

// An output stream buffer that passes every byte on to another one and, while digesting is on, feeds the
// bytes that other one took to an MD5 digest, in the order they were written. Seeks pass through and leave
// the digest as it is: the writer keeps it describing what it needs (see BackgroundDownloader).
class DigestingOutputBuffer : public std::streambuf
{
public:
    explicit DigestingOutputBuffer(std::streambuf& target);

    // Digesting on or off (off at the start); turning it on starts the digest again from no bytes.
    void digestFromHere(bool on);
    bool digesting() const { return active; }
    Md5Digest& digest() { return md5; }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int_type overflow(int_type byte) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    int sync() override;

private:
    std::streambuf& target;
    Md5Digest md5;
    bool active = false;
};

} // namespace Corvane::UpdateManager
