#include "basictools/Resources.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/StandardFolder.h"
#include "basictools/SystemPaths.h"

namespace Corvane {

Resources::Resources()
{
    CLog& log = CSingleton<CLog>::getInstance();
    const bool found = getStandardFolder(StandardFolder::CommonData, programDataPath);
    log.log(LogCategory::Description, LogLevel::Info, "[CONF] ProgramData Path : " + programDataPath);
    if (!found)
        log.log(LogCategory::Description, LogLevel::Error, "[CONF] ProgramData not found - Path : " + programDataPath);
    while (!programDataPath.empty() && (programDataPath.back() == '/' || programDataPath.back() == '\\'))
        programDataPath.pop_back();

    const std::string executable = getExecutablePath();
    log.log(LogCategory::Description, LogLevel::Notice, "[CONF] GetDyLibFullPath filename:" + executable);
    if (!executable.empty())
    {
        productName = productNameFromPath(executable);
        log.log(LogCategory::Description, LogLevel::Notice, "[CONF] productname:" + productName);
    }
    else
    {
        log.log(LogCategory::Description, LogLevel::Notice, "[CONF] DyLibFullPath not found - Path : " + executable);
    }
}

std::string Resources::productNameFromPath(const std::string& executablePath)
{
    std::string name = executablePath;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name = name.substr(0, dot);
    if (name == "Velden Deck 3")
        name = "Velden Deck 4";
    return name;
}

const std::string& Resources::getResourcesFolder() const
{
    if (resourcesFolder.empty())
        CSingleton<CLog>::getInstance().log(LogCategory::Description, LogLevel::Error,
                                            "Resources Folder not yet defined");
    return resourcesFolder;
}

} // namespace Corvane
