// Phased rollouts through the real updater and the real publishing tool: a release published to a share of
// installations, then widened, narrowed or halted with the tool, and several installations of the product
// (each a user of its own, with its own home and so its own rollout bucket) each running the updater twice
// at every step. An installation takes the release exactly when its bucket is below the share, gives the same
// answer at every run, and one left out ends as an up-to-date product: relaunched without updates turned off,
// nothing downloaded, and a line that says the release is not offered to it yet.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tools/resources-server/ResourcesServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <regex>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

const std::string publishRelease = PUBLISH_RELEASE_PATH;
const std::string sku = "rolled-product";

constexpr int fresh = -1;   // no bucket kept yet
constexpr int damaged = -2; // a bucket file that cannot be read

struct Step
{
    std::string share;    // "": published without --rollout
    std::string expected; // for each installation: 'y' takes the release, 'n' does not, '?' as its new bucket says
};

struct RolloutCase
{
    const char* name;
    std::vector<int> buckets; // each installation's bucket kept before the first run, or fresh or damaged
    std::vector<Step> steps;  // the first publishes the release, the later ones change only its share
};

void PrintTo(const RolloutCase& c, std::ostream* os) { *os << c.name; }

class RolloutRun : public UpdaterRunFixture, public ::testing::WithParamInterface<RolloutCase>
{
protected:
    std::string site = folder.file("site");
    Corvane::Tools::ResourcesServer server;

    // `name` in the folder of installation `i`.
    std::string of(std::size_t i, const std::string& name) const
    {
        return folder.file("installation-" + std::to_string(i) + "/" + name);
    }
    std::string home(std::size_t i) const { return of(i, "home"); }
    std::string bucketFile(std::size_t i) const
    {
        return home(i) + "/Library/Application Support/Corvane/rollout-bucket.json";
    }
    std::string downloads(std::size_t i) const { return of(i, "downloads"); }
    std::string dumpOf(std::size_t i) const { return of(i, "relaunched"); }

    void keep(std::size_t i, int bucket) const
    {
        fs::create_directories(fs::path(bucketFile(i)).parent_path());
        if (bucket == fresh)
            return;
        folder.write(bucketFile(i).substr(folder.path().string().size() + 1),
                     bucket == damaged ? std::string("{\"bucket\": ") : "{\"bucket\": " + std::to_string(bucket) + "}");
    }

    // The bucket that installation `i` keeps (-1 when it keeps none).
    int keptBucket(std::size_t i) const
    {
        if (!fs::exists(bucketFile(i)))
            return -1;
        std::smatch found;
        const std::string text = readWholeFile(bucketFile(i));
        return std::regex_match(text, found, std::regex("\\{\"bucket\": ([0-9]+)\\}\n")) ? std::stoi(found[1]) : -1;
    }

    void publish(const Step& step, bool first)
    {
        std::vector<std::string> args = {"publish-release", "--folder", site, "--sku", sku, "--version", "2.0"};
        if (first)
        {
            const std::string installer = WriteZip(folder.file("Rolled-2.0.zip"), {{"Rolled/VERSION", "2.0"}});
            args.insert(args.end(), {"--base-url", server.baseUrl(), "--installer", installer});
        }
        if (!step.share.empty())
            args.insert(args.end(), {"--rollout", step.share});
        const ChildResult published = runChild(publishRelease, args);
        ASSERT_EQ(published.exitCode, 0) << published.output << published.errors;
    }

    // One run of installation `i`: whether it took the release (installed it and relaunched the product as
    // updated) or was left out of the rollout (relaunched as up to date, nothing downloaded); fails otherwise.
    bool run(std::size_t i)
    {
        fs::remove_all(downloads(i));
        fs::remove(dumpOf(i));
        server.clearRequests();
        std::vector<std::string> env = environment();
        for (std::string& entry : env)
        {
            if (entry.rfind("HOME=", 0) == 0)
                entry = "HOME=" + home(i);
            else if (entry.rfind("CORVANE_DOWNLOAD_DIR=", 0) == 0)
                entry = "CORVANE_DOWNLOAD_DIR=" + downloads(i);
            else if (entry.rfind("ARGV_DUMP_FILE=", 0) == 0)
                entry = "ARGV_DUMP_FILE=" + dumpOf(i);
        }
        const ChildResult result = runChild(updater, arguments(sku, server.baseUrl()), env);
        EXPECT_EQ(result.exitCode, 7) << "the process became the product; " << result.output << result.errors;
        EXPECT_EQ(relaunchedWith(dumpOf(i)), expectedRelaunch(true)) << result.errors;
        const bool took = fs::exists(downloads(i) + "/Rolled/VERSION");
        bool installerAsked = false;
        for (const Corvane::Tools::RecordedRequest& request : server.requests())
            installerAsked = installerAsked || request.uri.find("/files/") != std::string::npos;
        EXPECT_EQ(installerAsked, took) << "an installation left out downloads nothing";
        if (!took)
        {
            EXPECT_NE(result.errors.find("Update of " + sku +
                                         " to version 2.0 not offered to this installation yet: it is rolled out to "),
                      std::string::npos)
                << result.errors;
        }
        return took;
    }
};

TEST_P(RolloutRun, EachInstallationTakesTheReleaseExactlyWhenItsBucketIsBelowTheShare)
{
    const RolloutCase& c = GetParam();
    fs::create_directories(site);
    server.serveFolder(site);
    for (std::size_t i = 0; i < c.buckets.size(); ++i)
        keep(i, c.buckets[i]);

    for (std::size_t s = 0; s < c.steps.size(); ++s)
    {
        const Step& step = c.steps[s];
        publish(step, s == 0);
        const int percent = step.share.empty() ? 100 : std::stoi(step.share);
        for (std::size_t i = 0; i < c.buckets.size(); ++i)
        {
            SCOPED_TRACE("share \"" + step.share + "\", installation " + std::to_string(i));
            const bool took = run(i);
            EXPECT_EQ(run(i), took) << "the answer of an installation is the same at every run";
            const int bucket = keptBucket(i);
            if (percent == 100 && c.buckets[i] == fresh)
            {
                EXPECT_EQ(bucket, -1) << "a release offered to everyone keeps no bucket";
            }
            const char expected = step.expected[i];
            if (expected == '?')
            {
                ASSERT_GE(bucket, 0) << "a new bucket is kept";
                EXPECT_EQ(took, bucket < percent) << "bucket " << bucket;
            }
            else
            {
                EXPECT_EQ(took, expected == 'y') << "bucket " << c.buckets[i];
            }
        }
    }
    // A bucket drawn by a run is kept for the user alone.
    for (std::size_t i = 0; i < c.buckets.size(); ++i)
    {
        struct stat info{};
        if (c.buckets[i] < 0 && ::stat(bucketFile(i).c_str(), &info) == 0)
        {
            EXPECT_EQ(info.st_mode & 07777, 0600u) << "installation " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RolloutRun,
    ::testing::Values(
        RolloutCase{"NoShareIsEveryone", {99, fresh}, {{"", "yy"}}},
        RolloutCase{"Everyone", {0, 99, fresh}, {{"100", "yyy"}}},
        RolloutCase{"Halted", {0, 50, 99}, {{"0", "nnn"}}},
        RolloutCase{"Thirty", {0, 29, 30, 99}, {{"30", "yynn"}}},
        RolloutCase{"WideningKeepsTheFirstGroup", {10, 29, 45, 59, 60}, {{"30", "yynnn"}, {"60", "yyyyn"}}},
        RolloutCase{"HaltedThenResumed", {10, 45}, {{"30", "yn"}, {"0", "nn"}, {"30", "yn"}}},
        RolloutCase{"DamagedOrFreshStateDrawsABucketThatHolds", {damaged, fresh, damaged, fresh},
                    {{"50", "????"}, {"80", "????"}}}),
    [](const ::testing::TestParamInfo<RolloutCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace Corvane::Testing
