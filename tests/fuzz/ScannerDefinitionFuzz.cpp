// The scanner definition loader on arbitrary file contents.
#include "basictools/CException.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "updatemanager/src/scanner/Scanner.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = FuzzSupport::FuzzSandbox::get().write("scanner.json", data, size);
    Corvane::UpdateManager::Scanner scanner("", "mac");
    try
    {
        scanner.Load(path);
    }
    catch (const Corvane::CException&)
    {
        // A product naming an unknown macro: documented to leave the load this way.
    }
    return 0;
}
