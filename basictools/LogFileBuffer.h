#pragma once

#include "platform/UniqueDescriptor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

namespace Corvane {

// The stream buffer of the log's output file. The file is opened close-on-exec (so that no program the
// updater starts inherits it) and never through a symbolic link. With a size limit the file never grows past
// it: a write that would pass the limit first empties the file and notes that it started again, so the newest
// lines are the ones kept.
//
// It holds nothing back: every piece streamed into it is written to the file at once, under a lock of its
// own. The standard output is redirected into it, and other code may print there from another thread than
// the one writing a log line; each piece then still arrives whole, and a crash loses no line.
class LogFileBuffer : public std::streambuf
{
public:
    // Opens `path` for writing, truncating it (created with mode 0600). Null when it cannot be opened.
    // `sizeLimit` 0 means no limit.
    static std::unique_ptr<LogFileBuffer> open(const std::string& path, std::uint64_t sizeLimit);

    ~LogFileBuffer() override;
    LogFileBuffer(const LogFileBuffer&) = delete;
    LogFileBuffer& operator=(const LogFileBuffer&) = delete;

    int descriptor() const { return file.get(); }
    void setSizeLimit(std::uint64_t limit) { sizeLimit = limit; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

private:
    LogFileBuffer(Platform::UniqueDescriptor descriptor, std::uint64_t limit);

    bool writeOut(const char* bytes, std::size_t size);
    void startAgainLocked();

    Platform::UniqueDescriptor file;
    std::mutex writing;
    std::atomic<std::uint64_t> sizeLimit;
    std::uint64_t written = 0;
};

} // namespace Corvane
