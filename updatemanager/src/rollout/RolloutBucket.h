#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// This installation's place in every rollout: a number from 0 to 99, drawn once from a cryptographic random
// source and kept for the user in a small private file ("Library/Application Support/Corvane/
// rollout-bucket.json" in the home folder, folder 0700, file 0600, as {"bucket": 42}). It never leaves the
// machine. A file that is missing, damaged or cannot be used (a link, another user's, writable by others)
// gets a new bucket; when that cannot be kept either, the new bucket holds for this run alone. It never
// blocks an update.
class RolloutBucket
{
public:
    static constexpr const char* fileName = "rollout-bucket.json";
    static constexpr int buckets = 100;

    // The file in the user's home folder; empty when $HOME is not set.
    static std::string defaultPath();

    explicit RolloutBucket(std::string path);

    // The bucket kept in the file, or a new one drawn and kept there. Read once: later calls give the same.
    int get();

    // A new bucket, each of the 100 equally likely, from the system's cryptographic random source.
    static int Draw();

    // The bucket that a uniformly random 32-bit word gives, or nullopt for the few words above the largest
    // multiple of 100, which would make the low buckets likelier (draw again).
    static std::optional<int> FromWord(std::uint32_t word);

private:
    int readOrDraw() const;

    std::string path;
    std::optional<int> bucket;
};

} // namespace Corvane::UpdateManager
