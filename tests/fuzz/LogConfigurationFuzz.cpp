// The log configuration reader on arbitrary file contents, with a fresh log object each time.
#include "basictools/CLog.h"
#include "tests/fuzz/FuzzSandbox.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>

namespace {

// Swallows everything written to it.
class NullBuffer : public std::streambuf
{
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& sandbox = FuzzSupport::FuzzSandbox::get();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // An output file with a folder in its name could be anywhere on the machine; a bare name lands in
    // the sandbox's Desktop folder, which does not exist, so no log file is ever created.
    if (text.find("OutputFile") != std::string::npos && text.find_first_of("/\\") != std::string::npos)
        return -1;
    const std::string path = sandbox.write("log.conf", data, size);

    NullBuffer sink;
    std::streambuf* const saved = std::cout.rdbuf(&sink);
    {
        Corvane::CLog log;
        log.configure(path, true, true);
        log.isEnabled("update_manager", Corvane::LogLevel::Debug);
        log.log("web", Corvane::LogLevel::Error, "line");
    }
    std::cout.rdbuf(saved);
    std::cout.clear();
    return 0;
}
