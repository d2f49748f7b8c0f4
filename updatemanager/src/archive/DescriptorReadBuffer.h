#pragma once

#include <cstddef>
#include <streambuf>
#include <vector>

namespace Corvane::UpdateManager {

// A seekable input stream buffer over an open file descriptor that reads at positions of its own (pread):
// any number of these read the same descriptor at once, from several threads, without moving each other or
// the descriptor's own offset. It neither owns nor closes the descriptor. A failed read ends the input.
class DescriptorReadBuffer : public std::streambuf
{
public:
    static constexpr std::size_t DefaultCapacity = 64 * 1024;

    explicit DescriptorReadBuffer(int descriptor, std::size_t capacity = DefaultCapacity);

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* bytes, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    // Reads at `at` into `bytes`, going on after interruptions; the count read (0 at the end or on failure).
    std::size_t readAt(char* bytes, std::size_t count, off_t at) const;
    // The position of the next byte a reader gets.
    off_t position() const;

    int descriptor;
    std::vector<char> storage;
    // The file position of the first byte in `storage` (the buffered bytes are [eback, egptr)).
    off_t bufferStart = 0;
};

} // namespace Corvane::UpdateManager
