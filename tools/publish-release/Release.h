#pragma once

#include "updatemanager/src/rollout/RolloutShare.h"

#include <optional>
#include <string>
#include <vector>

namespace Corvane::Tools {

// One optional component of a release: a file that the updater can download and install on its own.
struct ReleaseComponent
{
    std::string name;    // the key by which a component is selected
    std::string kind;    // the component's identifier (the base name of its ".info" file)
    std::string version; // the component's version
    std::string file;    // the component's file
};

// What a maker publishes: one release of one product, as given on the publishing tool's command line.
struct Release
{
    static constexpr int longestExpiryDays = 3650; // ten years: the longest life of a signed statement

    std::string folder;  // the resources folder, created when missing
    std::string baseUrl; // where the folder will be served ("https://downloads.example.com/updates")
    std::string type = "soft";
    std::string sku;       // the product's SKU; this or `productId` (or both) must be given
    std::string productId; // the product's numeric identifier
    std::string platform = "mac";
    std::string version;
    std::string installer;    // a ".zip" or ".dmg" file
    std::string armInstaller; // optional: the installer served to "?architecture=ARM" requests
    std::string name;         // display name; the SKU (or identifier) when empty
    std::string releaseNotes; // optional: a file with the release notes as an HTML fragment in UTF-8
    std::string productPage;  // the product's page; the base URL when empty
    std::string faqPage;
    std::string buyPage;
    std::string resourcesPage;
    std::vector<ReleaseComponent> components;
    bool allowOlder = false; // publish a version lower than the one already described: a deliberate rollback
    std::string signingKey;  // optional: the maker's Ed25519 private key (PEM) that signs each published file
    int expiresInDays = 0;   // with a signing key: the statements expire this many days after signing (0: never)
    // The share of installations offered the release; none given: every installation for a new version, the
    // share already described for a version published again.
    std::optional<UpdateManager::RolloutShare> rollout;

    // Without an installer, a release with a share changes only the share of the version already published.
    bool changesShareOnly() const { return installer.empty() && rollout.has_value(); }
};

} // namespace Corvane::Tools
