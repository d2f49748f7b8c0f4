#pragma once

#include <string>

namespace Corvane::UpdateManager {

// The last release this updater installed of each product, kept for the user in a small private file: with
// trusted keys, a product that the scanner does not find is never taken back to an older release. The file
// is the user's own ("Library/Application Support/Corvane/installed-versions.json" in the home folder,
// folder 0700, file 0600) and is replaced whole. One that cannot be used (a link, another user's, damaged)
// is ignored with a log line: it never blocks an update.
class InstalledVersions
{
public:
    static constexpr const char* fileName = "installed-versions.json";

    // The file in the user's home folder; empty when $HOME is not set.
    static std::string defaultPath();

    explicit InstalledVersions(std::string path);

    // The last version installed of `sku`; empty when none is known or the file cannot be used.
    std::string last(const std::string& sku) const;

    // Records `version` as the last installed of `sku`: written under a fresh name beside the file and renamed
    // into place. False, with a log line, when it cannot be written.
    bool remember(const std::string& sku, const std::string& version) const;

private:
    std::string path;
};

} // namespace Corvane::UpdateManager
