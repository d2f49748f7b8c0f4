#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <streambuf>
#include <string>

namespace Corvane::UpdateManager {

// An output stream buffer over a C file opened for reading and writing without truncation, with a large
// stdio buffer of its own: the downloader's 8192-byte chunks reach the system in writes of BufferSize (a
// file stream of the standard library writes each chunk of that size with its own system call, and stdio
// given no buffer of the caller's takes one of a disk block). The file's descriptor is close-on-exec. The
// first failed write or flush is remembered with the system's reason.
class StdioFileBuffer : public std::streambuf
{
public:
    static constexpr std::size_t BufferSize = 256 * 1024;

    StdioFileBuffer() = default;
    ~StdioFileBuffer() override;
    StdioFileBuffer(const StdioFileBuffer&) = delete;
    StdioFileBuffer& operator=(const StdioFileBuffer&) = delete;

    // Opens an existing file for reading and writing, without truncating it. False when it cannot.
    bool open(const std::string& path);
    // Flushes and closes; false when a write failed (now or before).
    bool close();
    bool isOpen() const { return file != nullptr; }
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
    // Remembers the system's reason for the failure that just happened (the first one only).
    void noteError();

    std::FILE* file = nullptr;
    std::string error;
    bool full = false;
    // The stdio buffer, allocated with the first open and kept until this object goes (after the close).
    std::unique_ptr<char[]> buffer;
};

} // namespace Corvane::UpdateManager
