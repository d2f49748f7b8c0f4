// The download folder as an unprivileged user finds it: folders of its own, of the administrator, links that
// another user planted, and the folder of its own that a run falls back to. Each check runs in a child that
// became "nobody", since the administrator may write anywhere and would let every case pass.
#include "tests/common/LogCapture.h"
#include "tests/common/TempFolder.h"
#include "tests/common/Unprivileged.h"
#include "updatemanager/src/manager/DownloadFolder.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::ChooseDownloadFolder;
using UpdateManager::PrepareDownloadFolder;

void GiveToNobody(const std::string& path)
{
    ASSERT_EQ(::lchown(path.c_str(), unprivilegedUid(), unprivilegedGid()), 0) << path;
}

void MakeFolder(const std::string& path, mode_t mode, bool nobodys)
{
    fs::create_directories(path);
    if (nobodys)
        GiveToNobody(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
}

// Every entry below `root` (but not below `skipped`) with its mode, owner and size, one per line: what a
// refused folder must keep.
std::string Listing(const fs::path& root, const std::string& skipped = "")
{
    std::string text;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
    {
        const std::string name = fs::relative(it->path(), root).string();
        if (!skipped.empty() && name.rfind(skipped + "/", 0) == 0)
            continue;
        struct stat info = {};
        ::lstat(it->path().c_str(), &info);
        text += name + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " " +
                std::to_string(info.st_size) + "\n";
    }
    return text;
}

// The places of one test: `user` belongs to nobody, `root` to the administrator (both open to everyone to
// enter), `elsewhere` is a folder of nobody's that links point to.
struct Area
{
    TempFolder folder;
    std::string user = folder.file("user");
    std::string root = folder.file("root");
    std::string elsewhere = folder.file("user/elsewhere");

    Area()
    {
        openToEveryone(folder.path().string());
        MakeFolder(user, 0755, true);
        MakeFolder(root, 0755, false);
        MakeFolder(elsewhere, 0700, true);
    }
};

// Checks `folder` as a download folder of the user: a real folder of the user's alone.
void ExpectPrivateFolderOfTheUser(const std::string& folder)
{
    struct stat info = {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(info.st_uid, unprivilegedUid()) << folder;
}

struct PrepareCase
{
    const char* name;
    std::function<std::string(const Area&)> make;  // as the administrator; gives the folder to prepare
    std::string refusal;                            // in the sentence for the user; empty: the folder is used
};

void PrintTo(const PrepareCase& c, std::ostream* out) { *out << c.name; }

class PrepareAsAnotherUser : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P(PrepareAsAnotherUser, UsesOnlyAFolderOfItsOwn)
{
    const PrepareCase& c = GetParam();
    Area area;
    const std::string target = c.make(area);
    const std::string before = Listing(area.folder.path());
    const ChildResult result = runUnprivileged([&] {
        std::string why;
        const bool usable = PrepareDownloadFolder(target, &why);
        EXPECT_EQ(usable, c.refusal.empty()) << why;
        if (c.refusal.empty())
            return;
        EXPECT_NE(why.find("the download folder \"" + target + "\" cannot be"), std::string::npos) << why;
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    });
    ASSERT_TRUE(unprivilegedRunPassed(result));
    if (c.refusal.empty())
        ExpectPrivateFolderOfTheUser(target);
    else
        EXPECT_EQ(Listing(area.folder.path()), before) << "a refused folder is left as it was";
}

const PrepareCase prepareCases[] = {
    {"MissingInAFolderOfTheUser", [](const Area& a) { return a.user + "/downloads"; }, ""},
    {"FolderOfTheUser",
     [](const Area& a) {
         MakeFolder(a.user + "/downloads", 0700, true);
         return a.user + "/downloads";
     },
     ""},
    {"ReadOnlyFolderOfTheUser",
     [](const Area& a) {
         MakeFolder(a.user + "/downloads", 0500, true);
         return a.user + "/downloads";
     },
     "this user cannot write to it"},
    {"MissingInAReadOnlyFolderOfTheUser",
     [](const Area& a) {
         MakeFolder(a.user + "/closed", 0500, true);
         return a.user + "/closed/downloads";
     },
     "cannot be created: Permission denied"},
    {"FolderOfTheAdministrator",
     [](const Area& a) {
         MakeFolder(a.root + "/downloads", 0755, false);
         return a.root + "/downloads";
     },
     "it belongs to another user"},
    {"FolderOfTheAdministratorThatAllMayUse",
     [](const Area& a) {
         MakeFolder(a.root + "/downloads", 01777, false);
         return a.root + "/downloads";
     },
     "it belongs to another user"},
    {"LinkPlantedByTheAdministrator",
     [](const Area& a) {
         fs::create_directory_symlink(a.elsewhere, a.user + "/downloads");
         return a.user + "/downloads";
     },
     "it is a symbolic link"},
    {"FolderOfTheUserOpenToOthers",
     [](const Area& a) {
         MakeFolder(a.user + "/downloads", 0777, true);
         return a.user + "/downloads";
     },
     "other users can write to it"},
    {"StickyFolderOfTheUserOpenToOthers",
     [](const Area& a) {
         MakeFolder(a.user + "/downloads", 01777, true);
         return a.user + "/downloads";
     },
     "other users can write to it"},
    {"FileOfTheUser",
     [](const Area& a) {
         WriteFile(a.user + "/downloads", "a file");
         GiveToNobody(a.user + "/downloads");
         return a.user + "/downloads";
     },
     "it is not a folder"},
    {"InAFolderTheUserCannotEnter",
     [](const Area& a) {
         MakeFolder(a.root + "/closed/downloads", 0700, true);
         MakeFolder(a.root + "/closed", 0700, false);
         return a.root + "/closed/downloads";
     },
     "Permission denied"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PrepareAsAnotherUser, ::testing::ValuesIn(prepareCases),
                         [](const ::testing::TestParamInfo<PrepareCase>& p) { return p.param.name; });

// The shared folder of a run and the folder of the user's own it falls back to.
enum class Chosen
{
    Shared,
    Own,
    OwnWithProblem,  // neither can be used
};

struct ChoiceCase
{
    const char* name;
    std::function<void(const Area&, const std::string& shared, const std::string& home)> make;
    Chosen chosen;
    std::string ownClause;  // when neither can be used: why the user's own folder cannot
    std::string sharedClause = "";  // when the user's own is used: why the shared one is not (in the sentence told)
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class ChooseAsAnotherUser : public ::testing::TestWithParam<ChoiceCase>
{
};

void SharedOfTheAdministrator(const Area&, const std::string& shared, const std::string&)
{
    MakeFolder(shared, 0755, false);
    WriteFile(shared + "/SKU1.zip", "the administrator's");
}

TEST_P(ChooseAsAnotherUser, GoesOnInAFolderOfItsOwn)
{
    const ChoiceCase& c = GetParam();
    Area area;
    const std::string shared = area.user + "/shared";
    const std::string home = area.user + "/home";
    const std::string own = home + "/Library/Caches/Corvane/Downloads";
    MakeFolder(home, 0755, true);
    c.make(area, shared, home);
    const std::string before = Listing(area.folder.path(), "user/home");
    const ChildResult result = runUnprivileged([&] {
        LogCapture log{{"update_manager"}};
        const UpdateManager::DownloadFolderChoice choice = ChooseDownloadFolder(shared, own);
        if (c.chosen == Chosen::Shared)
        {
            EXPECT_EQ(choice.folder, shared);
            EXPECT_EQ(choice.problem, "");
            EXPECT_FALSE(fs::exists(home + "/Library")) << "no folder of the user's own is made";
            ExpectPrivateFolderOfTheUser(shared);
            return;
        }
        EXPECT_EQ(choice.folder, own);
        const std::string bothNamed = "download dir '\"" + shared + "\"' (";
        if (c.chosen == Chosen::Own)
        {
            EXPECT_EQ(choice.problem, "");
            EXPECT_EQ(choice.sharedRefusal.rfind("the download folder \"" + shared + "\" cannot be used: ", 0), 0u)
                << choice.sharedRefusal;
            EXPECT_NE(choice.sharedRefusal.find(c.sharedClause), std::string::npos) << choice.sharedRefusal;
            EXPECT_EQ(log.messages("update_manager", LogLevel::Warning).size(), 1u);
            EXPECT_TRUE(log.contains("Download dir '\"" + shared + "\"' cannot be used ("));
            EXPECT_TRUE(log.contains("): downloading into '\"" + own + "\"' instead"));
            return;
        }
        EXPECT_NE(choice.problem.find("neither the shared download folder \"" + shared + "\" ("), std::string::npos)
            << choice.problem;
        EXPECT_NE(choice.problem.find("nor this user's own \"" + own + "\" (" + c.ownClause), std::string::npos)
            << choice.problem;
        EXPECT_TRUE(log.contains("Neither " + bothNamed)) << choice.problem;
    });
    ASSERT_TRUE(unprivilegedRunPassed(result));
    if (c.chosen == Chosen::Own)
    {
        for (const std::string& made : {home + "/Library", home + "/Library/Caches", own})
            ExpectPrivateFolderOfTheUser(made);
    }
    if (c.chosen != Chosen::Shared)
    {
        EXPECT_EQ(Listing(area.folder.path(), "user/home"), before) << "the shared folder is left alone";
    }
}

const ChoiceCase choiceCases[] = {
    {"SharedFolderCanBeUsed", [](const Area&, const std::string&, const std::string&) {}, Chosen::Shared, ""},
    {"SharedFolderOfTheAdministrator", SharedOfTheAdministrator, Chosen::Own, ""},
    {"SharedFolderIsALinkToAFolderOfTheUser",
     [](const Area& a, const std::string& shared, const std::string&) {
         fs::create_directory_symlink(a.elsewhere, shared);
     },
     Chosen::Own, ""},
    {"SharedFolderOfTheUserOpenToOthers",
     [](const Area&, const std::string& shared, const std::string&) { MakeFolder(shared, 0777, true); },
     Chosen::Own, "", "other users can write to it"},
    // Only a user other than the administrator is kept out by the mode bits: this case needs the child that
    // dropped its privileges.
    {"ReadOnlySharedFolderOfTheUser",
     [](const Area&, const std::string& shared, const std::string&) { MakeFolder(shared, 0555, true); },
     Chosen::Own, "", "this user cannot write to it"},
    {"OwnFolderOfTheAdministratorToo",
     [](const Area& a, const std::string& shared, const std::string& home) {
         SharedOfTheAdministrator(a, shared, home);
         MakeFolder(home + "/Library/Caches/Corvane/Downloads", 0755, false);
     },
     Chosen::OwnWithProblem, "it belongs to another user"},
    {"OwnFolderIsALink",
     [](const Area& a, const std::string& shared, const std::string& home) {
         SharedOfTheAdministrator(a, shared, home);
         MakeFolder(home + "/Library/Caches/Corvane", 0700, true);
         fs::create_directory_symlink(a.elsewhere, home + "/Library/Caches/Corvane/Downloads");
     },
     Chosen::OwnWithProblem, "it is a symbolic link"},
    {"OwnFolderCannotBeMade",
     [](const Area& a, const std::string& shared, const std::string& home) {
         SharedOfTheAdministrator(a, shared, home);
         ASSERT_EQ(::lchown(home.c_str(), 0, 0), 0);
     },
     Chosen::OwnWithProblem, "it cannot be created: Permission denied"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChooseAsAnotherUser, ::testing::ValuesIn(choiceCases),
                         [](const ::testing::TestParamInfo<ChoiceCase>& p) { return p.param.name; });

// Without a folder of the user's own the shared folder stays the choice: its preparation then refuses it.
TEST(ChooseDownloadFolder, WithoutAFolderOfItsOwnKeepsTheSharedOne)
{
    Area area;
    const std::string shared = area.root + "/downloads";
    MakeFolder(shared, 0755, false);
    const ChildResult result = runUnprivileged([&] {
        const UpdateManager::DownloadFolderChoice choice = ChooseDownloadFolder(shared, "");
        EXPECT_EQ(choice.folder, shared);
        EXPECT_EQ(choice.problem, "");
        EXPECT_FALSE(PrepareDownloadFolder(choice.folder));
    });
    EXPECT_TRUE(unprivilegedRunPassed(result));
}

// Two runs of one user both find the shared folder taken: both choose the same folder of the user's own,
// where the second finds what the first left (the lock of a product lives there).
TEST(ChooseDownloadFolder, TwoRunsOfOneUserChooseTheSameFolder)
{
    Area area;
    const std::string shared = area.root + "/downloads";
    const std::string own = area.user + "/home/Library/Caches/Corvane/Downloads";
    MakeFolder(shared, 0755, false);
    MakeFolder(area.user + "/home", 0755, true);
    const ChildResult result = runUnprivileged([&] {
        const std::string first = ChooseDownloadFolder(shared, own).folder;
        WriteFile(first + "/.updating-soft-SKU1", "");
        const std::string second = ChooseDownloadFolder(shared, own).folder;
        EXPECT_EQ(first, own);
        EXPECT_EQ(second, first);
        EXPECT_TRUE(fs::exists(second + "/.updating-soft-SKU1"));
    });
    EXPECT_TRUE(unprivilegedRunPassed(result));
    EXPECT_TRUE(fs::is_empty(shared));
}

} // namespace
} // namespace Corvane::Testing
