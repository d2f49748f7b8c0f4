/*
 * Looks through one folder level for a file by its extension; a file-system error is logged and
 * gives the same empty result as no match.
 */
#include "updatemanager/src/install/FileWithExtension.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

namespace Corvane::UpdateManager {

std::string FindFileWithExtension(const std::string& folder, const std::string& extension)
{
    try
    {
        if (!boost::filesystem::is_directory(folder))
            return {};
        for (const auto& entry : boost::filesystem::directory_iterator(folder))
        {
            if (!boost::filesystem::is_regular_file(entry.symlink_status()))
                continue;
            const std::string path = entry.path().string();
            // The last dot of the whole path counts and the comparison is case-sensitive:
            // "/v/Setup.pkg" yields "pkg" and matches "pkg", but not ".pkg" or "PKG". A dotless
            // file in a dotted folder, "/v.1/Setup", yields "1/Setup".
            const auto dot = path.rfind('.');
            const bool matches = (dot == std::string::npos ? path : path.substr(dot + 1)) == extension;
            logLine(LogCategory::Install, LogLevel::Debug, path, (matches ? " has " : " does not have "),
                    " the extension ", extension);
            if (matches)
                return path;
        }
    }
    catch (const boost::filesystem::filesystem_error& e)
    {
        logLine(LogCategory::UpdateManager, LogLevel::Error, "Error when trying to find file with extension ",
                extension, " in directory ", QuotedPath(folder), " : ", e.what());
    }
    return {};
}

} // namespace Corvane::UpdateManager
