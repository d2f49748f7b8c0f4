/*
 * Keeps a JSON record of the version last installed for each product, in a file private to the
 * user. Nothing is cached: both last and remember read the file anew, and remember writes the
 * whole record back. A file that cannot be used counts as an empty record, so lookups find nothing
 * and the next successful remember starts the record afresh.
 */
#include "updatemanager/src/manager/InstalledVersions.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/UserLogFolder.h"
#include "updatemanager/src/model/JsonNesting.h"
#include "updatemanager/src/model/PrivateFile.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <optional>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

using boost::property_tree::ptree;

constexpr std::string_view category = LogCategory::UpdateManager;
constexpr off_t largestFile = 256 * 1024;
constexpr std::size_t deepestNesting = 8;

// The file's products ("installed": [{"product_sku", "version"}, ...]); an empty tree, with a log line, for
// a file that cannot be used.
ptree ReadInstalled(const std::string& path)
{
    std::string why;
    const std::optional<std::string> text = ReadPrivateFile(path, largestFile, why);
    ptree tree;
    try
    {
        if (text && !text->empty())
        {
            // Tested before parsing because read_json recurses with the nesting. The record
            // written here needs three levels: the object, its array and the entries.
            if (JsonNestingDepth(*text, deepestNesting) > deepestNesting)
                throw std::runtime_error("nested too deeply");
            std::istringstream in(*text);
            boost::property_tree::read_json(in, tree);
            // A valid file without "installed" gives an empty tree and no exception.
            return tree.get_child("installed", ptree());
        }
    }
    catch (const std::exception& error)
    {
        why = error.what();
    }
    if (!why.empty())
        logLine(category, LogLevel::Warning, "Ignoring the record of installed versions \"", path, "\": ", why);
    return ptree();
}

} // namespace

std::string InstalledVersions::defaultPath()
{
    const std::string folder = PrivateStateFolder();
    // An empty folder gives an empty path, not "/" and the file name; last then returns nothing
    // and remember fails with a reason.
    return folder.empty() ? folder : folder + "/" + fileName;
}

InstalledVersions::InstalledVersions(std::string path_) : path(std::move(path_)) {}

std::string InstalledVersions::last(const std::string& sku) const
{
    if (path.empty())
        return {};
    for (const auto& [name, entry] : ReadInstalled(path))
    {
        (void)name;
        // The first match wins. An entry without a version gives an empty string, just like a
        // product that is not recorded.
        if (entry.get<std::string>("product_sku", "") == sku)
            return entry.get<std::string>("version", "");
    }
    return {};
}

bool InstalledVersions::remember(const std::string& sku, const std::string& version) const
{
    // `why` carries the first failure through the steps: each runs only while it is empty, and the
    // log line at the end reports it.
    std::string why = path.empty() ? "no home folder (HOME is not set)" : std::string();
    if (why.empty())
        why = prepareUserLogFolder(boost::filesystem::path(path).parent_path().string());
    if (why.empty())
    {
        ptree installed;
        // Copies all entries but those of `sku`, so duplicates go as well. With A 1.0 and B 2.0 on
        // file, remembering A 1.1 writes B 2.0, then A 1.1.
        for (const auto& [name, entry] : ReadInstalled(path))
            if (entry.get<std::string>("product_sku", "") != sku)
                installed.push_back({name, entry});
        ptree entry;
        entry.put("product_sku", sku);
        entry.put("version", version);
        // The empty key matters: property_tree writes children without names as a JSON array, the
        // form that ReadInstalled's callers iterate.
        installed.push_back({"", entry});
        ptree tree;
        tree.add_child("installed", installed);
        std::ostringstream text;
        boost::property_tree::write_json(text, tree);
        if (ReplacePrivateFile(path, text.str(), why))
            return true;
    }
    logLine(category, LogLevel::Warning, "Cannot record version ", version, " of ", sku, " as installed in \"", path,
            "\": ", why);
    return false;
}

} // namespace Corvane::UpdateManager
