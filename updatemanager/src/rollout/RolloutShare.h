#pragma once

#include <boost/property_tree/ptree.hpp>

#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// The share of installations that a description offers its release to: a whole percentage, under the
// product element's key "rollout" as {"percent": "30"}. A description without the key offers its release to
// every installation, and so does one whose share is malformed, so that a mistake never stops every update.
// An installation takes the release when its bucket (RolloutBucket, 0 to 99) is below the percentage: with
// the same bucket, a wider share keeps every installation that a narrower one took.
class RolloutShare
{
public:
    static constexpr const char* key = "rollout";
    static constexpr const char* percentKey = "percent";
    static constexpr int everyone = 100;

    // Every installation.
    RolloutShare() = default;
    // `percent` % of installations (clamped to 0 to 100).
    explicit RolloutShare(int percent) : value(percent < 0 ? 0 : percent > everyone ? everyone : percent) {}

    // The share that `text` states: a whole number from 0 to 100 in decimal digits alone, without sign,
    // spaces or leading zeros ("30", "0", "100"; not "30.0", "+30", "030"). Nullopt for anything else.
    static std::optional<RolloutShare> FromText(const std::string& text);

    // The share that a product element offers its release to; every installation when it has no "rollout"
    // key, and, with a log line naming `sku`, when the key is malformed.
    static RolloutShare Of(const boost::property_tree::ptree& element, const std::string& sku);

    // The element's "rollout" value for this share, as the publishing tool writes it.
    boost::property_tree::ptree element() const;

    int percent() const { return value; }
    bool offersEveryone() const { return value >= everyone; }
    // Whether an installation whose bucket is `bucket` takes the release.
    bool takes(int bucket) const { return bucket < value; }

private:
    int value = everyone;
};

} // namespace Corvane::UpdateManager
