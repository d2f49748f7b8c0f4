#include "platform/OpenFileService.h"
#include "platform/linux/ProgramRunner.h"
#include "platform/linux/RuntimeSetting.h"

namespace Corvane::Platform {
namespace {

// The tool named by the setting OPEN_TOOL stands in for the system's "open" command.
class LinuxOpenFileService final : public OpenFileService
{
public:
    std::string toolPath() override { return runtimeSetting("OPEN_TOOL", UPDATER_OPEN_TOOL); }

    int openAndWait(const std::string& path) override { return runProgramAndWait(toolPath(), {"-W", path}); }
};

} // namespace

std::unique_ptr<OpenFileService> OpenFileService::createDefault()
{
    return std::make_unique<LinuxOpenFileService>();
}

} // namespace Corvane::Platform
