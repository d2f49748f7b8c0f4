// The bytes an install works on: a download that no other user can change where it lies (a file of this user
// that only it may write, in a folder that no other user can write in, nor in a folder above it) is read
// where it lies, through the one descriptor that was checked, and not copied again; any other download is
// copied into a private folder first, and the copy is what is installed.
#include "tests/common/Md5Of.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/common/Unprivileged.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/model/EvpDigest.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::InstallerSnapshot;

const std::string bytes = "the installer's bytes";

std::string Sha256Of(const std::string& text)
{
    UpdateManager::Sha256Digest digest;
    digest.update(text.data(), text.size());
    return digest.hex();
}

// All that the open file `descriptor` holds, read at positions of its own.
std::string ReadAll(int descriptor)
{
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::pread(descriptor, buffer, sizeof buffer, static_cast<off_t>(all.size()))) > 0;)
        all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

struct PlaceCase
{
    const char* name;
    // Makes the download folder `downloads` (in `above`, made already) and the download `file` in it.
    std::function<void(const std::string& above, const std::string& downloads, const std::string& file)> arrange;
    bool copied;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class InstallerSnapshotPlace : public ::testing::TestWithParam<PlaceCase>
{
protected:
    TempFolder folder;
    ScopedEnv temporary{"TMPDIR", CreatedFolder(folder.file("tmp"))};
    const std::string above = CreatedFolder(folder.file("above"));
    const std::string downloads = above + "/downloads";
    const std::string file = downloads + "/Product.zip";

    // The private folders of snapshots in the temporary folder.
    std::vector<std::string> privateFolders() const
    {
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder.file("tmp")), end; it != end; ++it)
            names.push_back(it->path().filename().string());
        return names;
    }
};

// Writes the download with `mode` into a folder of `folderMode`.
void Download(const std::string& downloads, const std::string& file, fs::perms folderMode,
              fs::perms mode = fs::owner_read | fs::owner_write | fs::group_read | fs::others_read)
{
    fs::create_directories(downloads);
    fs::permissions(downloads, folderMode);
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, mode);
}

TEST_P(InstallerSnapshotPlace, ReadsTheCheckedBytesWhereTheyLieOnlyWhereNoOtherUserCanChangeThem)
{
    GetParam().arrange(above, downloads, file);
    {
        InstallerSnapshot snapshot(file, true);

        ASSERT_EQ(snapshot.outcome(), InstallerSnapshot::Outcome::Ready) << snapshot.error();
        EXPECT_EQ(snapshot.checksum(), Md5Of(bytes));
        EXPECT_EQ(snapshot.sha256Hex(), Sha256Of(bytes));
        EXPECT_EQ(snapshot.size(), bytes.size());
        EXPECT_EQ(snapshot.copied(), GetParam().copied);
        EXPECT_EQ(snapshot.path() == file, !GetParam().copied);
        EXPECT_EQ(privateFolders().size(), GetParam().copied ? 1u : 0u);
        // What is installed is what was checked, whatever lies at the download's name by then.
        fs::rename(folder.write("other.zip", "other bytes"), file);
        EXPECT_EQ(ReadAll(snapshot.descriptor()), bytes);
        EXPECT_EQ(readWholeFile(snapshot.path()), GetParam().copied ? bytes : "other bytes");

        // A copy for the user to keep is private either way.
        std::string failure;
        const std::string forUser = snapshot.copyForUser(failure);
        ASSERT_FALSE(forUser.empty()) << failure;
        EXPECT_EQ(fs::path(forUser).parent_path().parent_path(), fs::path(folder.file("tmp")));
        EXPECT_EQ(readWholeFile(forUser), bytes);
    }
    EXPECT_EQ(privateFolders(), std::vector<std::string>{}) << "the private folder goes with the snapshot";
}

const fs::perms ownerOnly = fs::owner_all;
const fs::perms everyone = fs::all_all;
const fs::perms readable = fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe;
const fs::perms stickyForEveryone = fs::all_all | fs::sticky_bit;

INSTANTIATE_TEST_SUITE_P(
    Places, InstallerSnapshotPlace,
    ::testing::Values(
        PlaceCase{"PrivateFolder",
                  [](const std::string&, const std::string& d, const std::string& f) { Download(d, f, ownerOnly); },
                  false},
        PlaceCase{"FolderReadByAll", [](const std::string&, const std::string& d,
                                        const std::string& f) { Download(d, f, readable); },
                  false},
        // Nobody can move another user's folder out of a shared folder with the sticky bit (the system's
        // temporary folder).
        PlaceCase{"BelowAStickyFolderOfEveryone",
                  [](const std::string& a, const std::string& d, const std::string& f) {
                      fs::permissions(a, stickyForEveryone);
                      Download(d, f, ownerOnly);
                  },
                  false},
        PlaceCase{"FolderWrittenByOthers",
                  [](const std::string&, const std::string& d, const std::string& f) { Download(d, f, everyone); },
                  true},
        PlaceCase{"StickyFolderWrittenByOthers",
                  [](const std::string&, const std::string& d, const std::string& f) {
                      Download(d, f, stickyForEveryone);
                  },
                  true},
        // Another user could move the download folder away and put one of their own at its place.
        PlaceCase{"BelowAFolderWrittenByOthers",
                  [](const std::string& a, const std::string& d, const std::string& f) {
                      fs::permissions(a, everyone);
                      Download(d, f, ownerOnly);
                  },
                  true},
        PlaceCase{"FileWrittenByOthers",
                  [](const std::string&, const std::string& d, const std::string& f) {
                      Download(d, f, ownerOnly, fs::owner_read | fs::owner_write | fs::others_write);
                  },
                  true},
        PlaceCase{"FileOfAnotherUser",
                  [](const std::string&, const std::string& d, const std::string& f) {
                      Download(d, f, ownerOnly);
                      ASSERT_EQ(::chown(f.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
                  },
                  true}),
    [](const ::testing::TestParamInfo<PlaceCase>& p) { return std::string(p.param.name); });

// For a user other than the administrator: the user's own download in the user's own folder, below the
// administrator's, is read where it lies; a file of the administrator's there is not the user's own, and is
// copied.
TEST(InstallerSnapshot, AUsersOwnDownloadIsReadWhereItLies)
{
    TempFolder folder;
    const std::string downloads = CreatedFolder(folder.file("downloads"));
    const std::string own = downloads + "/Own.zip";
    const std::string administrators = downloads + "/Administrators.zip";
    std::ofstream(own, std::ios::binary) << bytes;
    std::ofstream(administrators, std::ios::binary) << bytes;
    openToEveryone(folder.path().string());
    ASSERT_EQ(::chown(downloads.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
    ASSERT_EQ(::chown(own.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
    fs::permissions(downloads, ownerOnly);
    const std::string temporary = CreatedFolder(folder.file("tmp"));
    ASSERT_EQ(::chown(temporary.c_str(), unprivilegedUid(), unprivilegedGid()), 0);

    EXPECT_TRUE(unprivilegedRunPassed(runUnprivileged([&] {
        ScopedEnv tmp("TMPDIR", temporary);
        InstallerSnapshot ownSnapshot(own);
        ASSERT_EQ(ownSnapshot.outcome(), InstallerSnapshot::Outcome::Ready) << ownSnapshot.error();
        EXPECT_FALSE(ownSnapshot.copied());
        EXPECT_EQ(ownSnapshot.path(), own);
        InstallerSnapshot administratorsSnapshot(administrators);
        ASSERT_EQ(administratorsSnapshot.outcome(), InstallerSnapshot::Outcome::Ready)
            << administratorsSnapshot.error();
        EXPECT_TRUE(administratorsSnapshot.copied());
        EXPECT_EQ(ReadAll(administratorsSnapshot.descriptor()), bytes);
    })));
}

} // namespace
} // namespace Corvane::Testing
