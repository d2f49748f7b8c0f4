#include "updatemanager/src/scanner/FolderMacros.h"

#include "basictools/StandardFolder.h"

#include <optional>

namespace Corvane::UpdateManager {
namespace {

std::optional<std::string> folderFor(const std::string& token)
{
    using Corvane::StandardFolder;
    std::string folder;
    if (token == "<data>")
        Corvane::getStandardFolder(StandardFolder::CommonData, folder);
    else if (token == "<user>")
        Corvane::getStandardFolder(StandardFolder::Home, folder);
    else if (token == "<pf86>")
        Corvane::getStandardFolder(StandardFolder::ProgramFilesX86, folder);
    else if (token == "<pf64>")
    {
        if (!Corvane::getStandardFolder(StandardFolder::ProgramFiles, folder))
        {
            Corvane::getStandardFolder(StandardFolder::SystemRoot, folder);
            folder += "Program Files";
        }
    }
    else
        return std::nullopt;
    return folder;
}

} // namespace

std::string ExpandFolderMacros(const std::string& text)
{
    std::string result = text;
    std::size_t open = result.find('<');
    while (open != std::string::npos)
    {
        const std::size_t close = result.find('>', open);
        if (close == std::string::npos)
            break;
        if (const auto folder = folderFor(result.substr(open, close - open + 1)))
        {
            result.replace(open, close - open + 1, *folder);
            open = result.find('<', open + folder->size());
        }
        else
            open = result.find('<', open + 1);
    }
    return result;
}

} // namespace Corvane::UpdateManager
