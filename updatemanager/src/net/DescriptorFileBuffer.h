#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

namespace Corvane::UpdateManager {

// An output stream buffer over a file opened for reading and writing without truncation, with a large
// buffer of its own: the downloader's 8192-byte chunks reach the system in writes of BufferSize (a file
// stream of the standard library writes each chunk of that size with its own system call). Every write
// goes to the system as a plain pwrite on the descriptor, which is close-on-exec. The first failed write,
// flush or truncation is remembered with the system's reason; after it nothing more is written.
class DescriptorFileBuffer : public std::streambuf
{
public:
    static constexpr std::size_t BufferSize = 256 * 1024;

    DescriptorFileBuffer() = default;
    ~DescriptorFileBuffer() override;
    DescriptorFileBuffer(const DescriptorFileBuffer&) = delete;
    DescriptorFileBuffer& operator=(const DescriptorFileBuffer&) = delete;

    // Opens an existing file for reading and writing, without truncating it, at its start. False (errno
    // telling why) when it cannot.
    bool open(const std::string& path);
    // Writes what is held and closes; false when a write failed (now or before).
    bool close();
    bool isOpen() const { return descriptor >= 0; }
    // Drops everything from the current write position on (the position stays); false when it cannot.
    bool truncateHere();
    // Why a write, flush or truncation failed; empty while none has.
    const std::string& writeError() const { return error; }
    // Whether that failure was a full disk (or a full quota on it).
    bool diskFull() const { return full; }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int_type overflow(int_type byte) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    int sync() override;

private:
    // Writes the held bytes at `position` and empties the buffer; false (the reason noted) when it cannot.
    bool writeHeld();
    // Writes `size` bytes at `position` and moves it past them; false (the reason noted) when it cannot.
    bool writeAt(const char* bytes, std::size_t size);
    // Remembers the system's reason for the failure that just happened (the first one only).
    void noteError();

    int descriptor = -1;
    // Where the held bytes go in the file.
    off_t position = 0;
    std::string error;
    bool full = false;
    // The buffer, allocated with the first open and kept until this object goes (after the close).
    std::unique_ptr<char[]> buffer;
};

} // namespace Corvane::UpdateManager
