#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Corvane::Updater {

// The words of the window's small line under the progress bar: which product and version the run installs
// and, while it downloads, how much has arrived and about how long the rest takes.
class DetailText
{
public:
    // "MyProduct 2.0"; the name alone while the version is not known.
    static std::string product(const std::string& name, const std::string& version);

    // A count of bytes in decimal units: "512 bytes", "12.3 MB", "123 MB" (one decimal below 100).
    static std::string bytes(std::int64_t count);

    // "about 20 s left": whole seconds below 10 (rounded up), steps of 5 s below a minute, whole minutes
    // below an hour, then hours and steps of 5 minutes. Empty for a time that is not a number or negative.
    static std::string timeLeft(double seconds);

    // "MyProduct 2.0 - 12.3 MB of 40.1 MB, about 20 s left": `total` below 0 when unknown ("12.3 MB so
    // far"), no time left when there is no estimate yet.
    static std::string downloading(const std::string& product, std::int64_t done, std::int64_t total,
                                   std::optional<double> secondsLeft);
};

} // namespace Corvane::Updater
