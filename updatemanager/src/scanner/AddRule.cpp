/*
 * Turns one rule of the scanner definition into a finder, chosen by the name of the rule's first
 * member. The two path kinds expand their argument with rulePath(), while "regkey" has its list
 * checked and converted to wide text by regKeyFinder().
 */
#include "updatemanager/src/scanner/AddRule.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/FolderMacros.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/ProductPlaceholders.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"
#include "updatemanager/src/scanner/WideText.h"

#include <array>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

void warn(const std::string& text)
{
    Corvane::logLine(Corvane::LogCategory::UpdateManager, Corvane::LogLevel::Warning, text);
}

// Product placeholders go first, so a folder macro inside a product value is expanded too: with
// the property "base" set to "<user>Apps/", "<base>X" becomes "<user>Apps/X" and then a path in
// the home folder.
std::string rulePath(const boost::property_tree::ptree& argument, const ScannedProduct& product)
{
    // An object or array in place of the text has no text of its own: the empty path never exists.
    return ExpandFolderMacros(ExpandProductPlaceholders(argument.data(), product));
}

std::unique_ptr<VersionFinder> regKeyFinder(const std::string& kind, const boost::property_tree::ptree& argument)
{
    if (argument.size() < 2 || argument.size() > 3)
    {
        warn("Missing a string in RegkeyVersionFinder definition in json '" + kind + "'");
        return nullptr;
    }
    // A list of two leaves the third text empty. The size check above also keeps `index` within
    // the array.
    std::array<std::wstring, 3> texts;
    std::size_t index = 0;
    // Only the values count: member names are ignored, so an object with two or three members
    // works like an array.
    for (const auto& element : argument)
    {
        auto wide = WideFromUtf8(element.second.data());
        if (!wide)
        {
            warn("Text " + std::to_string(index + 1) + " of RegkeyVersionFinder definition in json '" + kind
                 + "' is not valid UTF-8");
            return nullptr;
        }
        texts[index++] = std::move(*wide);
    }
    return std::make_unique<RegKeyVersionFinder>(texts[0], std::move(texts[1]), std::move(texts[2]));
}

} // namespace

void AddRule(VersionFinderSet& set, const boost::property_tree::ptree& rule, const ScannedProduct& product)
{
    // Needed before front(), which must not be called on an empty tree. A rule that is plain text
    // has no members either and is skipped without a warning.
    if (rule.empty())
        return;
    const std::string& kind = rule.front().first;
    const boost::property_tree::ptree& argument = rule.front().second;
    if (kind == "file")
        set.Add(std::make_unique<FileVersionFinder>(rulePath(argument, product)));
    else if (kind == "json")
        set.Add(std::make_unique<JsonVersionFinder>(rulePath(argument, product)));
    else if (kind == "regkey")
        set.Add(regKeyFinder(kind, argument));
    else
        warn("Could not add Unknown Rule '" + kind + "'");
}

} // namespace Corvane::UpdateManager
