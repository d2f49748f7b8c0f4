#pragma once

#include <string>

namespace Corvane {

enum class StandardFolder : int
{
    CommonData = 0,
    ProgramFilesX86 = 1,
    ProgramFiles = 2,
    Desktop = 3,
    Downloads = 4,
    Home = 5,
    SystemRoot = 6,
    Documents = 7,
};

// Text of a standard folder, with a leading "~" replaced by $HOME when it is set. Returns false and
// leaves `folder` untouched for an index outside the table.
bool getStandardFolder(int index, std::string& folder);
inline bool getStandardFolder(StandardFolder which, std::string& folder)
{
    return getStandardFolder(static_cast<int>(which), folder);
}

} // namespace Corvane
