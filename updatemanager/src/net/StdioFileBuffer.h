#pragma once

#include <cstdint>
#include <cstdio>
#include <streambuf>
#include <string>

namespace Corvane::UpdateManager {

// An output stream buffer over a C file opened for reading and writing without truncation, with a large
// stdio buffer: the downloader's 8192-byte chunks reach the system in 1 MiB writes (a file stream of the
// standard library writes each chunk of that size with its own system call).
class StdioFileBuffer : public std::streambuf
{
public:
    static constexpr std::size_t BufferSize = 1 << 20;

    StdioFileBuffer() = default;
    ~StdioFileBuffer() override;
    StdioFileBuffer(const StdioFileBuffer&) = delete;
    StdioFileBuffer& operator=(const StdioFileBuffer&) = delete;

    // Opens an existing file for reading and writing, without truncating it. False when it cannot.
    bool open(const std::string& path);
    // Flushes and closes; false when a write failed.
    bool close();
    bool isOpen() const { return file != nullptr; }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int_type overflow(int_type byte) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    int sync() override;

private:
    std::FILE* file = nullptr;
};

} // namespace Corvane::UpdateManager
