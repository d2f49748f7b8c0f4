/*
 * Keeps one line about how a run ended and tells it once. The text doubles as the flag for "a
 * reason was given": each method that sets it returns early when it is no longer empty. The
 * failure flag is set along with it, so it belongs to the line kept.
 */
#include "ui/RunOutcome.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

#include <cctype>
#include <iostream>

namespace Corvane::Updater {

RunOutcome::RunOutcome(std::string sku_) : sku(std::move(sku_)) {}

void RunOutcome::notInstalled(const std::string& reason)
{
    if (!text.empty())
        return;
    failure = true;
    text = "Update of " + sku + " not installed: " + clause(reason.empty() ? "the reason is in the log" : reason) + ".";
}

void RunOutcome::failed(const std::string& version, const std::string& reason)
{
    if (!text.empty())
        return;
    failure = true;
    text = "Update of " + sku + " to version " + version + " failed: " + clause(reason) + ".";
}

std::string RunOutcome::clause(const std::string& sentence)
{
    std::string text = sentence;
    // A small second letter marks an ordinary word: "The disk is full" becomes "the disk is full",
    // "HTTP error" stays. The casts are needed because the character functions are undefined for
    // negative values.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    // Drops every trailing full stop, as the callers add their own.
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

void RunOutcome::installedByOther(const std::string& version)
{
    if (!text.empty())
        return;
    text = "Update of " + sku + " to version " + version + " installed by another updater.";
}

void RunOutcome::notOffered(const std::string& version, int percent)
{
    if (!text.empty())
        return;
    text = "Update of " + sku + " to version " + version + " not offered to this installation yet: it is rolled out to " +
           std::to_string(percent) + " % of installations.";
}

void RunOutcome::upToDate(const std::string& version, const std::string& installed)
{
    if (!text.empty())
        return;
    text = "Update of " + sku + " to version " + version + " not needed: version " + installed + " is installed.";
}

void RunOutcome::report()
{
    // An early call without a line does not set the flag, so a reason given later can still be
    // reported.
    if (reported || text.empty())
        return;
    reported = true;
    logLine(LogCategory::UpdateManager, failure ? LogLevel::Error : LogLevel::Notice, text);
    std::cerr << text << std::endl;
}

} // namespace Corvane::Updater
