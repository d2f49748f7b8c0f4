// The reader of the ".confirm" file beside a download, against a download of known size.
#include "tests/fuzz/FuzzSandbox.h"
#include "updatemanager/src/install/ConfirmFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& sandbox = FuzzSupport::FuzzSandbox::get();
    static const std::string download = [&sandbox] {
        const std::string bytes(1234, 'x');
        return sandbox.write("Setup.dmg", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }();
    const std::string confirm = sandbox.write("Setup.dmg.confirm", data, size);
    Corvane::UpdateManager::ReadConfirm(download, confirm);
    return 0;
}
