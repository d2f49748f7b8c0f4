/*
 * Yields one stable number per installation and keeps it in a private JSON file between runs.
 * get() calls readOrDraw() once per object and caches the result. readOrDraw() takes the number in
 * the file if BucketOf() accepts it, and otherwise draws one and tries to write it back. Trouble
 * with the file travels as text in `why` and ends in a warning, not in an error for the caller.
 */
#include "updatemanager/src/rollout/RolloutBucket.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/UserLogFolder.h"
#include "updatemanager/src/model/JsonNesting.h"
#include "updatemanager/src/model/PrivateFile.h"
#include "updatemanager/src/rollout/RolloutShare.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <openssl/rand.h>

#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::UpdateManager;
constexpr off_t largestFile = 4096;

constexpr std::size_t deepestNesting = 4;

// The bucket that the file's text holds; nullopt, with why, when it holds none.
std::optional<int> BucketOf(const std::string& text, std::string& why)
{
    try
    {
        // Measured before the parser runs, because read_json recurses once per level and very deep
        // text could exhaust the stack. The expected {"bucket": 42} has depth 1.
        if (JsonNestingDepth(text, deepestNesting) > deepestNesting)
            throw std::runtime_error("nested too deeply");
        std::istringstream in(text);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(in, tree);
        const auto value = tree.get_child_optional("bucket");
        // Written as a share is: plain decimal digits, without sign or leading zeros.
        const std::optional<RolloutShare> number =
            value && value->empty() ? RolloutShare::FromText(value->data()) : std::nullopt;
        // A share may be 100 but a bucket may not: "100" gets through FromText and is refused
        // here, while "99" is accepted.
        if (number && number->percent() < RolloutBucket::buckets)
            return number->percent();
        why = "it holds no bucket from 0 to " + std::to_string(RolloutBucket::buckets - 1);
    }
    catch (const std::exception& error)
    {
        why = error.what();
    }
    return std::nullopt;
}

} // namespace

std::string RolloutBucket::defaultPath()
{
    // With no folder the result stays empty instead of becoming "/rollout-bucket.json", since
    // readOrDraw() takes an empty path to mean that nothing can be kept.
    const std::string folder = PrivateStateFolder();
    return folder.empty() ? folder : folder + "/" + fileName;
}

RolloutBucket::RolloutBucket(std::string path_) : path(std::move(path_)) {}

int RolloutBucket::get()
{
    if (!bucket)
        bucket = readOrDraw();
    return *bucket;
}

int RolloutBucket::readOrDraw() const
{
    // This reason survives only when the path is empty; being non-empty, it also stops the write
    // further down.
    std::string why = "no home folder (HOME is not set)";
    if (!path.empty())
    {
        why.clear();
        const std::optional<std::string> text = ReadPrivateFile(path, largestFile, why);
        if (text && !text->empty())
            if (const std::optional<int> kept = BucketOf(*text, why))
                return *kept;
        // `why` is still empty when the read gave no reason and there was no text to parse; a new
        // bucket is then drawn without a warning.
        if (!why.empty())
            logLine(category, LogLevel::Warning, "The rollout bucket in \"", path, "\" cannot be used (", why,
                    "): this installation draws a new one");
        // From here `why` speaks of the folder, no longer of the old file: an empty result lets
        // the write below go ahead.
        why = prepareUserLogFolder(boost::filesystem::path(path).parent_path().string());
    }
    const int drawn = Draw();
    if (why.empty() && ReplacePrivateFile(path, "{\"bucket\": " + std::to_string(drawn) + "}\n", why))
    {
        logLine(category, LogLevel::Info, "This installation's rollout bucket is ", drawn, " (kept in \"", path,
                "\")");
        return drawn;
    }
    logLine(category, LogLevel::Warning, "This installation's rollout bucket ", drawn, " holds for this run only: ",
            why);
    return drawn;
}

std::optional<int> RolloutBucket::FromWord(std::uint32_t word)
{
    // 4294967295 / 100 * 100 in whole numbers. The 96 words from 4294967200 up would give buckets
    // 0 to 95 one extra chance each; the last word accepted, 4294967199, gives 99.
    constexpr std::uint32_t limit =
        std::numeric_limits<std::uint32_t>::max() / buckets * buckets; // 4294967200: every bucket as often
    if (word >= limit)
        return std::nullopt;
    return static_cast<int>(word % buckets);
}

int RolloutBucket::Draw()
{
    // Goes round again only for a word that FromWord() refuses, 96 out of 2^32, so a second round
    // is rare.
    for (;;)
    {
        std::uint32_t word = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&word), sizeof word) != 1)
        {
            // The system's own source, when the library's cannot be seeded.
            std::random_device device;
            word = static_cast<std::uint32_t>(device());
        }
        if (const std::optional<int> drawn = FromWord(word))
            return *drawn;
    }
}

} // namespace Corvane::UpdateManager
