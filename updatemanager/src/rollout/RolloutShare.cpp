/*
 * Converts between the "rollout" value of a product element and a checked percentage. Of() finds
 * the value and leaves its text to FromText(), whose refusal becomes a logged share of 100%;
 * element() writes the same form back.
 */
#include "updatemanager/src/rollout/RolloutShare.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"

namespace Corvane::UpdateManager {

std::optional<RolloutShare> RolloutShare::FromText(const std::string& text)
{
    // The limit of three characters also keeps std::stoi in range, so it cannot throw; "999" comes
    // through and is refused by the comparison with 100.
    const bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    const int percent = std::stoi(text);
    if (percent > everyone)
        return std::nullopt;
    return RolloutShare(percent);
}

RolloutShare RolloutShare::Of(const boost::property_tree::ptree& element, const std::string& sku)
{
    const auto rollout = element.get_child_optional(key);
    if (!rollout)
        return RolloutShare();
    // The percentage is a plain value of the "rollout" object, never an object or an array itself.
    const auto percent = rollout->get_child_optional(percentKey);
    std::optional<RolloutShare> share;
    if (percent && percent->empty())
        share = FromText(percent->data());
    if (share)
        return *share;
    // When "percent" is missing, the text of "rollout" itself is logged: {"rollout": "30"} is
    // reported as "30".
    logLine(LogCategory::Description, LogLevel::Warning, "The rollout share of ", sku, " (\"",
            percent ? percent->data() : rollout->data(),
            "\") is not a whole number from 0 to 100: the release is offered to every installation");
    return RolloutShare();
}

boost::property_tree::ptree RolloutShare::element() const
{
    boost::property_tree::ptree rollout;
    rollout.put(percentKey, std::to_string(value));
    return rollout;
}

} // namespace Corvane::UpdateManager
