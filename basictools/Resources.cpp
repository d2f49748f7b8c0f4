/*
 * Works out the program data folder and the product name once, in the constructor, and logs each
 * result; the getters then return the stored texts.
 */
#include "basictools/Resources.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/StandardFolder.h"
#include "basictools/SystemPaths.h"

namespace Corvane {

Resources::Resources()
{
    const bool found = getStandardFolder(StandardFolder::CommonData, programDataPath);
    logLine(LogCategory::Description, LogLevel::Info, "[CONF] ProgramData Path : ", programDataPath);
    if (!found)
        logLine(LogCategory::Description, LogLevel::Error, "[CONF] ProgramData not found - Path : ", programDataPath);
    // The path was logged with its trailing separator but is stored without: "/Library/" becomes
    // "/Library". Callers have to add their own "/".
    while (!programDataPath.empty() && (programDataPath.back() == '/' || programDataPath.back() == '\\'))
        programDataPath.pop_back();

    const std::string executable = getExecutablePath();
    logLine(LogCategory::Description, LogLevel::Notice, "[CONF] GetDyLibFullPath filename:", executable);
    if (!executable.empty())
    {
        // Without an executable path the product name stays empty.
        productName = productNameFromPath(executable);
        logLine(LogCategory::Description, LogLevel::Notice, "[CONF] productname:", productName);
    }
    else
    {
        logLine(LogCategory::Description, LogLevel::Notice, "[CONF] DyLibFullPath not found - Path : ", executable);
    }
}

std::string Resources::productNameFromPath(const std::string& executablePath)
{
    std::string name = executablePath;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    // Only the last dot cuts: "/a/Tool 2.1.dylib" gives "Tool 2.1", but a file without an
    // extension, "/a/Tool 2.1", gives "Tool 2".
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name = name.substr(0, dot);
    // Compared after the cut, so the extension plays no part; only this exact name is replaced.
    if (name == "Velden Deck 3")
        name = "Velden Deck 4";
    return name;
}

const std::string& Resources::getResourcesFolder() const
{
    if (resourcesFolder.empty())
        logLine(LogCategory::Description, LogLevel::Error, "Resources Folder not yet defined");
    return resourcesFolder;
}

} // namespace Corvane
