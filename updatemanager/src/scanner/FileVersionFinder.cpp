/*
 * Looks up the version of the bundle at a path in two steps: whether anything is there, then what
 * its property list says. The steps report separately, so a caller can tell a missing item from
 * one without a readable version.
 */
#include "updatemanager/src/scanner/FileVersionFinder.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/PlistDictionary.h"
#include "updatemanager/src/scanner/BundleVersion.h"

#include <boost/filesystem/operations.hpp>

#include <sstream>

namespace Corvane::UpdateManager {

FileVersionFinder::FileVersionFinder(std::string path_) : path(std::move(path_)) {}

bool FileVersionFinder::ItemExists(bool& itemExists) const
{
    boost::system::error_code error;
    // status() follows symbolic links, so a link whose target is gone counts as no entry.
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    itemExists = !error && boost::filesystem::exists(status);
    return itemExists;
}

bool FileVersionFinder::FindVersion(std::string& version, bool& itemExists) const
{
    if (!ItemExists(itemExists))
        return false;

    const boost::filesystem::path plistPath = boost::filesystem::path(path) / "Contents" / "Info.plist";
    Corvane::PlistDictionary plist;
    // `itemExists` stays true from here on; `version` is untouched when the list does not load,
    // but emptied when it holds no usable version.
    if (!plist.load(plistPath.string()))
        return false;

    version = BundleVersion(plist);
    if (version.empty())
        return false;

    Corvane::logLine(Corvane::LogCategory::UpdateManager, Corvane::LogLevel::Debug, "FileVersion: Found version ",
                     version,
                     " for item ", path);
    return true;
}

} // namespace Corvane::UpdateManager
