#include "ui/RunOutcome.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

#include <iostream>

namespace Corvane::Updater {

RunOutcome::RunOutcome(std::string sku_) : sku(std::move(sku_)) {}

void RunOutcome::notInstalled(const std::string& reason)
{
    if (!text.empty())
        return;
    failure = true;
    text = "Update of " + sku + " not installed: " + (reason.empty() ? "the reason is in the log" : reason) + ".";
}

void RunOutcome::installedByOther(const std::string& version)
{
    if (!text.empty())
        return;
    text = "Update of " + sku + " to version " + version + " installed by another updater.";
}

void RunOutcome::report()
{
    if (reported || text.empty())
        return;
    reported = true;
    logLine(LogCategory::UpdateManager, failure ? LogLevel::Error : LogLevel::Notice, text);
    std::cerr << text << std::endl;
}

} // namespace Corvane::Updater
