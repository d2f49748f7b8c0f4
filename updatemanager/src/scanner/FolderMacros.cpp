/*
 * Supplies the folder names for the shared bracket scanner: folderFor() maps a macro name to a
 * folder, and ReplaceBracketedTokens() does the rest.
 */
#include "updatemanager/src/scanner/FolderMacros.h"

#include "basictools/StandardFolder.h"
#include "updatemanager/src/scanner/BracketedTokens.h"

#include <optional>

namespace Corvane::UpdateManager {
namespace {

// Nullopt means an unknown name, whose token stays in the text; a string, even an empty one,
// replaces the token.
std::optional<std::string> folderFor(const std::string& name)
{
    using Corvane::StandardFolder;
    std::string folder;
    if (name == "data")
        Corvane::getStandardFolder(StandardFolder::CommonData, folder);
    else if (name == "user")
        Corvane::getStandardFolder(StandardFolder::Home, folder);
    else if (name == "pf86")
        Corvane::getStandardFolder(StandardFolder::ProgramFilesX86, folder);
    else if (name == "pf64")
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
    // A stray "<" must not hide a macro: in "a<b/<user>c" the first token read is "b/<user", and
    // only a scan resumed inside it finds "<user>".
    return ReplaceBracketedTokens(text, folderFor, UnknownToken::AfterOpening);
}

} // namespace Corvane::UpdateManager
