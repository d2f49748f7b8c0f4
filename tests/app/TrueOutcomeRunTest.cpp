// Whole runs of the real updater, each ending as what really happened: a good install is told as one from its
// first log line to its last; an update that cannot land where the product is, an installer refused by a
// check, a server that goes silent after a burst and a download of the wrong size each end by themselves,
// in time, with the reason told, the refused file deleted and the product relaunched as not updated.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/support/TestHttpServer.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

const std::string sku = "TRUE";

class TrueOutcomeRun;

struct TrueCase
{
    const char* name;
    std::function<void(TrueOutcomeRun&)> arrange;
    std::vector<std::string> environment;  // added to the fixture's
    bool installed;                        // the update is installed (else: relaunched as not updated)
    std::string reason;                    // in the reason line when not installed
    int secondsToEnd;
    // Further checks of what the run left.
    std::function<void(const TrueOutcomeRun&, const ChildResult&)> check;
};

void PrintTo(const TrueCase& c, std::ostream* out) { *out << c.name; }

class TrueOutcomeRun : public UpdaterRunFixture, public ::testing::WithParamInterface<TrueCase>
{
public:
    TestHttpServer server;
    const std::string installerPath = "/files/" + sku + ".zip";
    const std::string download = folder.file("downloads/" + sku + ".zip");
    // When set, the run goes into a mount namespace of its own where the download folder is read-only.
    bool readOnlyDownloads = false;

    // Serves `bytes` as the ZIP installer of release 2.0, described with `checksum` and `size` (by default
    // the served bytes' own).
    void publish(const std::string& bytes, const std::string& checksum = "*", std::int64_t size = -1)
    {
        server.addFile(installerPath, bytes);
        server.addFile("/api/resources/soft/" + sku + "/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"" + sku + "\", \"permalink\": \"" +
                           server.url(installerPath) +
                           "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", "
                           "\"size\": \"" + std::to_string(size < 0 ? static_cast<std::int64_t>(bytes.size()) : size) +
                           "\", \"checksum\": \"" + (checksum == "*" ? Md5Of(bytes) : checksum) + "\"}]}");
    }

    static std::string release(const std::string& readme = "2.0")
    {
        TestZip zip;
        zip.file("Product/readme.txt", readme);
        return zip.bytes();
    }

    std::size_t installerRequests() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.uri == installerPath ? 1 : 0;
        return n;
    }

    std::string logText() const { return log(); }
    std::string file(const std::string& name) const { return folder.file(name); }

    ChildResult run(const std::vector<std::string>& env) const
    {
        const std::vector<std::string> args = arguments(sku, server.baseUrl());
        if (!readOnlyDownloads)
            return runChild(updater, args, env);
        // The download folder is bound read-only over itself for this run alone, as a read-only mount of the
        // product's disk would be.
        std::vector<std::string> wrapped{"unshare", "-m", "--", "/bin/sh", "-c",
                                         "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", folder.file("downloads"),
                                         updater};
        wrapped.insert(wrapped.end(), args.begin() + 1, args.end());
        return runChild("/usr/bin/unshare", wrapped, env);
    }
};

// The one line that tells why the update was not installed, or empty.
std::string ReasonLine(const std::string& errors)
{
    const std::string start = "Update of " + sku + " ";
    const std::size_t at = errors.find(start);
    return at == std::string::npos ? std::string() : errors.substr(at, errors.find('\n', at) - at);
}

TEST_P(TrueOutcomeRun, EndsAsWhatHappened)
{
    const TrueCase& c = GetParam();
    c.arrange(*this);
    std::vector<std::string> env = environment();
    env.insert(env.end(), c.environment.begin(), c.environment.end());

    const Clock::time_point started = Clock::now();
    const ChildResult result = run(env);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);

    EXPECT_EQ(result.exitCode, 7) << "the process became the product; " << result.output << result.errors;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(c.installed)) << result.errors;
    EXPECT_LE(took.count(), c.secondsToEnd) << "the run ends by itself in time";
    const std::string reason = ReasonLine(result.errors);
    const std::string log = logText();
    if (c.installed)
    {
        EXPECT_EQ(reason, "") << result.errors;
        EXPECT_EQ(boost::algorithm::to_lower_copy(log).find("failed"), std::string::npos)
            << "a good install is told as one everywhere:\n" << log;
        EXPECT_NE(log.find("Install of product 'soft/" + sku + "' succeeded"), std::string::npos) << log;
    }
    else
    {
        EXPECT_EQ(reason.rfind("Update of " + sku + " not installed: ", 0), 0u) << result.errors;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_FALSE(fs::exists(file("downloads/Product/readme.txt"))) << "nothing of the release is installed";
    }
    if (c.check)
        c.check(*this, result);
}

// A refused installer is deleted with its confirmation, nothing of it lands, and nobody is offered it: the
// window never showed its buttons, so the run ended by itself.
void RefusedAndDeleted(const TrueOutcomeRun& t, const ChildResult&)
{
    EXPECT_FALSE(fs::exists(t.download)) << "a refused installer is not kept";
    EXPECT_FALSE(fs::exists(t.download + ".confirm"));
    EXPECT_FALSE(fs::exists(t.file("downloads/Product")));
    EXPECT_EQ(t.logText().find("offers to launch the installer by hand"), std::string::npos) << t.logText();
}

void Publish(TrueOutcomeRun& t) { t.publish(TrueOutcomeRun::release()); }

void PublishZip(TrueOutcomeRun& t, const std::function<void(TestZip&)>& fill)
{
    TestZip zip;
    zip.file("Product/readme.txt", "2.0");
    fill(zip);
    t.publish(zip.bytes());
}

void DownloadFolderOfAnotherUser(TrueOutcomeRun& t)
{
    Publish(t);
    fs::create_directories(t.file("downloads"));
    ASSERT_EQ(::chown(t.file("downloads").c_str(), unprivilegedUid(), unprivilegedGid()), 0);
}

void ReadOnlyDownloadFolder(TrueOutcomeRun& t)
{
    Publish(t);
    fs::create_directories(t.file("downloads"));
    t.readOnlyDownloads = true;
}

void NothingFetchedNorWritten(const TrueOutcomeRun& t, const ChildResult& result)
{
    EXPECT_EQ(t.installerRequests(), 0u) << "nothing is downloaded that cannot be installed";
    EXPECT_FALSE(fs::exists(t.file("home/Library/Caches/Corvane/Downloads/Product")));
    EXPECT_NE(ReasonLine(result.errors).find("\"" + t.file("downloads") + "\""), std::string::npos)
        << "the reason names the folder: " << result.errors;
}

const std::vector<TrueCase> trueCases = {
    {"GoodInstall", Publish, {}, true, "", 15,
     [](const TrueOutcomeRun& t, const ChildResult&) {
         EXPECT_EQ(readWholeFile(t.file("downloads/Product/readme.txt")), "2.0");
         EXPECT_FALSE(fs::exists(t.download));
     }},
    {"DownloadFolderOfAnotherUser", DownloadFolderOfAnotherUser, {}, false,
     "cannot be installed where the product is", 15, NothingFetchedNorWritten},
    {"ReadOnlyDownloadFolder", ReadOnlyDownloadFolder, {}, false, "this user cannot write to it", 15,
     NothingFetchedNorWritten},
    {"DecompressionBomb",
     [](TrueOutcomeRun& t) {
         PublishZip(t, [](TestZip& zip) { zip.deflatedFile("Product/bomb.bin", std::string(20 * 1024 * 1024, '\0')); });
     },
     {}, false, "more than 200 times as many", 15, RefusedAndDeleted},
    {"NamesThatCollideWithoutCase",
     [](TrueOutcomeRun& t) { PublishZip(t, [](TestZip& zip) { zip.file("Product/README.txt", "other"); }); }, {},
     false, "could not be unpacked", 15, RefusedAndDeleted},
    {"EntryLeavingTheDestination",
     [](TrueOutcomeRun& t) { PublishZip(t, [](TestZip& zip) { zip.file("../outside.txt", "escaped"); }); }, {}, false,
     "could not be unpacked", 15,
     [](const TrueOutcomeRun& t, const ChildResult& result) {
         RefusedAndDeleted(t, result);
         EXPECT_FALSE(fs::exists(t.file("outside.txt")));
     }},
    {"DamagedArchive", [](TrueOutcomeRun& t) { t.publish("this is not a ZIP archive"); }, {}, false,
     "could not be unpacked", 15, RefusedAndDeleted},
    {"NoChecksum", [](TrueOutcomeRun& t) { t.publish(TrueOutcomeRun::release(), ""); }, {}, false, "checksum", 15,
     RefusedAndDeleted},
    {"ChecksumMismatch", [](TrueOutcomeRun& t) { t.publish(TrueOutcomeRun::release(), std::string(32, '0')); }, {},
     false, "checksum", 15, RefusedAndDeleted},
    // The description's size is checked as its checksum is: the served bytes match their MD5 but not the
    // size described.
    {"SizeLargerThanServed",
     [](TrueOutcomeRun& t) {
         const std::string bytes = TrueOutcomeRun::release();
         t.publish(bytes, "*", static_cast<std::int64_t>(bytes.size()) + 100);
     },
     {}, false, "bytes", 15, RefusedAndDeleted},
    {"SizeSmallerThanServed",
     [](TrueOutcomeRun& t) {
         const std::string bytes = TrueOutcomeRun::release(std::string(4096, 'x'));
         t.publish(bytes, "*", static_cast<std::int64_t>(bytes.size()) - 100);
     },
     {}, false, "bytes", 15, RefusedAndDeleted},
    // 64 KiB, then silence on the first answer: that attempt ends after the 2 s low-speed window, not after
    // the 30 s receive time-out, and the next one brings the rest.
    {"BurstThenSilence",
     [](TrueOutcomeRun& t) {
         t.publish(TrueOutcomeRun::release(std::string(512 * 1024, 'b')));
         Behaviour burst;
         burst.stallAfter = 64 * 1024;
         burst.stallTimes = 1;
         t.server.setBehaviour(t.installerPath, burst);
     },
     {"CORVANE_HTTP_TIMEOUT=30", "CORVANE_HTTP_LOW_SPEED_TIME=2"}, true, "", 14,
     [](const TrueOutcomeRun& t, const ChildResult&) { EXPECT_EQ(t.installerRequests(), 2u); }},
};

INSTANTIATE_TEST_SUITE_P(Runs, TrueOutcomeRun, ::testing::ValuesIn(trueCases),
                         [](const ::testing::TestParamInfo<TrueCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace Corvane::Testing
