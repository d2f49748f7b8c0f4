#include "tests/install/InstallTestSupport.h"

#include "platform/linux/ProgramRunner.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace Corvane::Testing {

void MakeDiskImage(const std::string& folder, const std::string& image)
{
    // A failed ASSERT leaves only this function; the calling test runs on, already marked as
    // failed.
    ASSERT_EQ(Platform::runProgramAndWait(INSTALL_TEST_DISK_IMAGE_TOOL, {"create", "-srcfolder", folder, image}), 0);
}

std::string CreatedFolder(const std::string& path)
{
    boost::filesystem::create_directories(path);
    return path;
}

std::vector<std::string> ListTree(const std::string& folder)
{
    std::vector<std::string> names;
    if (!boost::filesystem::is_directory(folder))
        return names;
    for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it)
    {
        // symlink_status looks at the link itself, so a link to a folder is listed, not skipped as
        // a folder.
        if (!boost::filesystem::is_directory(it->symlink_status()))
            names.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

NoInstallHelper::NoInstallHelper(const TempFolder& folder)
    : services("CORVANE_XPC_SERVICE_DIR", folder.file("services")),
      helperTools("CORVANE_HELPER_TOOLS_DIR", folder.file("no-helper-here"))
{
    boost::filesystem::create_directories(folder.file("services"));
}

// The script embeds the journal path, so journal must stay declared before tool. A call whose
// first argument is not -W exits with 2 and records nothing.
OpenJournal::OpenJournal(const TempFolder& folder, const std::string& name, int exitCode)
    : journal(folder.file(name + ".txt")),
      tool("CORVANE_OPEN_TOOL",
           folder.write(name, "#!/bin/sh\n[ \"$1\" = \"-W\" ] || exit 2\nprintf '%s\\n' \"$2\" >> '" + journal
                                  + "'\nexit " + std::to_string(exitCode) + "\n"))
{
    boost::filesystem::permissions(folder.file(name), boost::filesystem::owner_all);
}

std::vector<std::string> OpenJournal::opened() const
{
    std::vector<std::string> paths;
    // Until the first open there is no journal file; the read then fails at once and the list
    // stays empty.
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);)
        paths.push_back(line);
    return paths;
}

} // namespace Corvane::Testing
