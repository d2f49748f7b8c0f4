/*
 * Builds the log settings from two layers and hands them to the CLog singleton. The bundle's
 * configuration is read first, because whether it names an output file decides if the user's log
 * folder has to be prepared. Its values are then laid over the defaults.
 */
#include "app/LogSetup.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/DefaultLogSettings.h"
#include "basictools/UserLogFolder.h"
#include "platform/BundleResourceService.h"

#include <climits>
#include <iostream>
#include <optional>

namespace Corvane::Updater {
namespace {

constexpr const char* configurationName = "updater-log.conf";

std::optional<LogSettings> bundleConfiguration()
{
    const auto resources = Platform::BundleResourceService::createDefault();
    const std::optional<std::string> path =
        resources != nullptr ? resources->resourcePath(configurationName, PATH_MAX) : std::nullopt;
    if (!path)
        return std::nullopt;
    // Not verbose, but a file that was located and then cannot be opened is still reported.
    return CLog::readConfigurationFile(*path, false, true);
}

// The default settings, writing into the user's logs folder when it can be used (and nowhere otherwise).
LogSettings defaultSettings(bool needFolder)
{
    if (!needFolder)
        return defaultLogSettings(std::string());
    const std::string folder = userLogFolderPath();
    const std::string refusal = prepareUserLogFolder(folder);
    if (refusal.empty())
        return defaultLogSettings(folder);
    std::cerr << "Warning: the updater writes no log: " << refusal << std::endl;
    return defaultLogSettings(std::string());
}

} // namespace

void setUpLog()
{
    std::optional<LogSettings> fromFile = bundleConfiguration();
    const bool needFolder = !fromFile || fromFile->outputFile.empty();
    LogSettings settings = defaultSettings(needFolder);
    if (fromFile)
        settings = layeredOnDefault(std::move(*fromFile), settings);

    CLog& log = CSingleton<CLog>::getInstance();
    // Set before configureWith opens the file, so that the limit holds from the start.
    log.setFileSizeLimit(defaultLogFileSizeLimit);
    log.configureWith(settings);
    // No file name means that no file was wanted or that the folder's refusal has already been
    // reported, so only a named file that stayed closed gets this warning.
    if (!settings.outputFile.empty() && !log.fileOpen())
        std::cerr << "Warning: the updater writes no log: " << log.outputFile() << " cannot be opened" << std::endl;
}

} // namespace Corvane::Updater
