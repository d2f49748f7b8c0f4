#include "platform/SystemRoot.h"
#include "platform/linux/RuntimeSetting.h"

namespace Corvane::Platform {

// Setting INSTALL_HELPER_ROOT: the stand-in helper installs packages and creates folders below it.
std::string systemRoot()
{
    std::string root = runtimeSetting("INSTALL_HELPER_ROOT", UPDATER_INSTALL_HELPER_ROOT);
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

std::string productFolder()
{
    return systemRoot() + productFolderPath;
}

} // namespace Corvane::Platform
