// This installation's rollout bucket in its private file, as the user that owns it (an unprivileged child, for
// whom ownership and modes hold): kept when the file is the user's own and sound; otherwise a new bucket,
// kept in a fresh private file, or for the run alone when it cannot be kept. Never an error.
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/common/Unprivileged.h"
#include "updatemanager/src/rollout/RolloutBucket.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>

namespace Corvane::UpdateManager {
namespace {

namespace fs = boost::filesystem;
using Testing::readWholeFile;

// A state folder of the unprivileged user, and the bucket file's place in it.
struct State
{
    // The order of these members matters: folder is built from area, and file from folder, in the
    // order of declaration.
    Testing::TempFolder area;
    std::string folder = area.file("home/Library/Application Support/Corvane");
    std::string file = folder + "/" + RolloutBucket::fileName;

    State()
    {
        fs::create_directories(folder);
        // Hands over each folder from the state folder up to and including the temporary folder
        // itself; the loop ends at that folder's parent, which stays untouched. The folders were
        // created by the test's own user, so without this the child would not own the place it has
        // to write in.
        for (fs::path p = folder; p != area.path().parent_path(); p = p.parent_path())
            ::chown(p.c_str(), Testing::unprivilegedUid(), Testing::unprivilegedGid());
        fs::permissions(folder, fs::owner_all);
    }
    // With ownedByUser false the file stays with the user the test runs as, which is how a file of
    // somebody else is made.
    void write(const std::string& text, int mode, bool ownedByUser = true) const
    {
        // TempFolder::write is given a path relative to the area, so the area's path and the slash
        // after it are cut off the front. The chmod that follows sets the exact mode, whatever the
        // umask left.
        area.write(file.substr(area.path().string().size() + 1), text);
        ::chmod(file.c_str(), static_cast<mode_t>(mode));
        if (ownedByUser)
            ::chown(file.c_str(), Testing::unprivilegedUid(), Testing::unprivilegedGid());
    }
};

// One state of the bucket file and what must come of it. make runs in the test process before the
// child starts, so it can set owners and modes that the unprivileged user could not.
struct BucketCase
{
    const char* name;
    std::function<void(const State&)> make;
    int kept;              // the bucket expected from the file; -1: a new one
    std::string logged;    // part of a warning; empty: none
    bool keepsNew = true;  // a new bucket ends in a private file of the user (else for the run alone)
};

// GoogleTest finds this by its name and signature and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const BucketCase& c, std::ostream* os) { *os << c.name; }

class RolloutBucketFile : public ::testing::TestWithParam<BucketCase>
{
};

// The file after a new bucket was kept: a regular file of the user, 0600, holding that bucket.
void ExpectKeptPrivately(const std::string& file, int bucket)
{
    // lstat does not follow a link, so a link left at the file's name fails the check for a
    // regular file even when its target is one.
    struct stat info{};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those have to
    // be clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, Testing::unprivilegedUid());
    EXPECT_EQ(readWholeFile(file), "{\"bucket\": " + std::to_string(bucket) + "}\n");
}

TEST_P(RolloutBucketFile, IsKeptOrDrawnAnewButNeverFails)
{
    const BucketCase& c = GetParam();
    State state;
    c.make(state);
    // Written in every case and after make, so in the Link case the link dangles until this line.
    // The content is a valid bucket, so only the refusal of links stands between it and being
    // taken for the user's own.
    const std::string linkTarget = state.area.write("elsewhere/bucket.json", "{\"bucket\": 42}");
    // The checks inside run in the unprivileged child; their outcome reaches this process through
    // the result examined below.
    const auto result = Testing::runUnprivileged([&] {
        Testing::LogCapture log({"update_manager"});
        RolloutBucket first(state.file);
        const int bucket = first.get();
        EXPECT_GE(bucket, 0);
        EXPECT_LT(bucket, RolloutBucket::buckets);
        EXPECT_EQ(first.get(), bucket) << "read once";
        // When a new bucket is expected, only its range can be checked: the draw is random and may
        // well give 42 again.
        if (c.kept >= 0)
        {
            EXPECT_EQ(bucket, c.kept);
        }
        if (!c.logged.empty())
        {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
        else
        {
            // This covers the cases where a new bucket is drawn without complaint, such as an
            // empty file, and those where only the folder is at fault.
            EXPECT_FALSE(log.contains("cannot be used")) << "a sound or missing file is no warning";
        }
        if (c.kept < 0 && c.keepsNew)
        {
            ExpectKeptPrivately(state.file, bucket);
            // A second object on the same path has nothing in memory, so an equal bucket can only
            // come from the file, short of a chance of one in a hundred.
            EXPECT_EQ(RolloutBucket(state.file).get(), bucket) << "the next run has the same bucket";
            EXPECT_TRUE(log.contains("This installation's rollout bucket is " + std::to_string(bucket)));
        }
        if (!c.keepsNew)
        {
            EXPECT_TRUE(log.contains("This installation's rollout bucket " + std::to_string(bucket) +
                                     " holds for this run only"));
        }
    });
    EXPECT_TRUE(Testing::unprivilegedRunPassed(result));
    EXPECT_EQ(readWholeFile(linkTarget), "{\"bucket\": 42}") << "a link's target is never written";
}

// Words from the general warning about a file that is refused. Cases with a more telling reason,
// such as a wrong owner, expect that reason instead.
const std::string refused = "cannot be used";

// Neighbouring cases mark the limits. Mode 0644 is accepted but 0666 is not, because being read by
// others does no harm while being written by them does. Zero is a bucket like the others, 100 is
// the first number out of range. "07" is quoted because JSON has no bare number with a leading
// zero. TooLarge is sound JSON followed by 5000 spaces, so its size alone is the reason to refuse
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RolloutBucketFile,
    ::testing::Values(
        BucketCase{"Missing", [](const State&) {}, -1, ""},
        BucketCase{"MissingFolders",
                   [](const State& s) { fs::remove(s.folder); }, -1, ""},
        BucketCase{"Kept", [](const State& s) { s.write("{\"bucket\": 42}\n", 0600); }, 42, ""},
        BucketCase{"KeptZero", [](const State& s) { s.write("{\"bucket\": 0}", 0600); }, 0, ""},
        BucketCase{"KeptReadableByOthers", [](const State& s) { s.write("{\"bucket\": 99}", 0644); }, 99, ""},
        BucketCase{"EmptyFile", [](const State& s) { s.write("", 0600); }, -1, ""},
        BucketCase{"Garbage", [](const State& s) { s.write("\x01\x02garbage", 0600); }, -1, refused},
        BucketCase{"CutShort", [](const State& s) { s.write("{\"bucket\": 4", 0600); }, -1, refused},
        BucketCase{"OutOfRange", [](const State& s) { s.write("{\"bucket\": 100}", 0600); }, -1, refused},
        BucketCase{"Negative", [](const State& s) { s.write("{\"bucket\": -1}", 0600); }, -1, refused},
        BucketCase{"Fraction", [](const State& s) { s.write("{\"bucket\": 4.5}", 0600); }, -1, refused},
        BucketCase{"LeadingZero", [](const State& s) { s.write("{\"bucket\": \"07\"}", 0600); }, -1, refused},
        BucketCase{"NoBucket", [](const State& s) { s.write("{\"other\": 3}", 0600); }, -1, refused},
        BucketCase{"BucketIsAnObject", [](const State& s) { s.write("{\"bucket\": {\"a\": 3}}", 0600); }, -1,
                   refused},
        BucketCase{"DeeplyNested",
                   [](const State& s) { s.write(std::string(2000, '[') + std::string(2000, ']'), 0600); }, -1,
                   "nested too deeply"},
        BucketCase{"TooLarge", [](const State& s) { s.write("{\"bucket\": 3}" + std::string(5000, ' '), 0600); },
                   -1, "is larger than"},
        BucketCase{"WritableByOthers", [](const State& s) { s.write("{\"bucket\": 42}", 0666); }, -1,
                   "it can be written by others"},
        BucketCase{"AnotherUsers", [](const State& s) { s.write("{\"bucket\": 42}", 0644, false); }, -1,
                   "it belongs to another user"},
        BucketCase{"Link",
                   [](const State& s) { fs::create_symlink(s.area.file("elsewhere/bucket.json"), s.file); }, -1,
                   "it is a link"},
        BucketCase{"FolderAtItsName",
                   [](const State& s) {
                       // The folder belongs to the user, so its owner is not what is wrong with
                       // it. It cannot be replaced by a file, and having something inside it
                       // cannot be removed as an empty folder either, so the new bucket holds for
                       // the run alone.
                       fs::create_directories(s.file + "/inside");
                       ::chown(s.file.c_str(), Testing::unprivilegedUid(), Testing::unprivilegedGid());
                   },
                   -1, "it is not a regular file", false},
        BucketCase{"FolderWritableByOthers",
                   [](const State& s) { fs::permissions(s.folder, fs::all_all); }, -1, "", false},
        BucketCase{"FolderOfAnotherUser",
                   [](const State& s) {
                       ::chown(s.folder.c_str(), 0, 0);
                       // Open to everyone, the folder would let the user create the file, so a
                       // lack of write permission is not why the bucket is not kept.
                       fs::permissions(s.folder, fs::all_all);
                   },
                   -1, "", false}),
    [](const ::testing::TestParamInfo<BucketCase>& p) { return std::string(p.param.name); });

TEST(RolloutBucket, LivesInTheHomeFolderAndWithoutOneHoldsForTheRun)
{
    {
        // Only the text of the path is compared; nothing is read or written under this folder. The
        // block ends the override before HOME is removed below.
        const Testing::ScopedEnv home("HOME", std::string("/home/someone"));
        EXPECT_EQ(RolloutBucket::defaultPath(), "/home/someone/Library/Application Support/Corvane/rollout-bucket.json");
    }
    // An empty optional removes the variable, which is not the same as setting it to an empty
    // text.
    const Testing::ScopedEnv noHome("HOME", std::nullopt);
    Testing::LogCapture log({"update_manager"});
    // Without a home folder there is no place for a file, so this case needs no unprivileged
    // child: get() draws a bucket in memory and logs why it is not kept.
    RolloutBucket bucket(RolloutBucket::defaultPath());
    const int drawn = bucket.get();
    EXPECT_GE(drawn, 0);
    EXPECT_LT(drawn, RolloutBucket::buckets);
    EXPECT_TRUE(log.contains("holds for this run only: no home folder (HOME is not set)"));
}

} // namespace
} // namespace Corvane::UpdateManager
