/*
 * Builds the built-in log settings and fills the gaps of settings read from a file with them.
 */
#include "basictools/DefaultLogSettings.h"

#include "basictools/LogCategory.h"

namespace Corvane {

LogSettings defaultLogSettings(const std::string& folder)
{
    LogSettings settings;
    for (std::string_view category : LogCategory::All)
        settings.categories.emplace(category, LogLevel::Info);
    // An empty folder leaves outputFile empty; LogFileBuffer::open refuses an empty path, so no
    // file is opened.
    if (!folder.empty())
        settings.outputFile = folder + "/" + defaultLogFileName;
    settings.logRotate = defaultLogRotate;
    settings.extendedFilename = false;
    settings.logInRelease = false;
    settings.logOutputColors = false;
    return settings;
}

LogSettings layeredOnDefault(LogSettings fromFile, const LogSettings& defaults)
{
    // Map insert keeps existing keys: a category the file sets to error stays at error although
    // the default says info.
    fromFile.categories.insert(defaults.categories.begin(), defaults.categories.end());
    if (fromFile.outputFile.empty())
    {
        fromFile.outputFile = defaults.outputFile;
        fromFile.logRotate = defaults.logRotate;
        fromFile.extendedFilename = defaults.extendedFilename;
    }
    return fromFile;
}

} // namespace Corvane
