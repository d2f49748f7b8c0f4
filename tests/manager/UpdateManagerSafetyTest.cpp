// What a hostile server answer or a hostile download folder cannot make the manager do.
#include "tests/manager/ManagerFixture.h"

#include <unistd.h>

#include <fstream>
#include <ostream>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

struct NameCase
{
    const char* name;
    const char* path; // installer path on the server
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagerFileName : public ManagerTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(ManagerFileName, UrlWithoutAFileNameGivesNoLocalFile)
{
    const std::string zip = zipOf("a.txt", "content");
    server.addFile(descriptionPath("SKU1"),
                   "{\"resources\": [" + element("SKU1", "2.0", GetParam().path, zip, Md5Of(zip)) + "]}");
    folder.write("downloads/keep.txt", "kept");
    makeManager();
    manager->AddProduct(product("SKU1"));
    EXPECT_EQ(manager->GetProductInfo({"SKU1", "soft"}).installer.installerFile, "");
    EXPECT_EQ(status("SKU1"), ProductStatus::UpdateNeeded);
    EXPECT_FALSE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    EXPECT_TRUE(log.contains("Can't download SKU1: its installer URL names no file"));
    EXPECT_TRUE(fs::exists(folder.file("downloads/keep.txt")));
    EXPECT_TRUE(fs::exists(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerFileName,
                         ::testing::Values(NameCase{"EndsWithSlash", "/files/"}, NameCase{"DotDot", "/files/.."},
                                           NameCase{"Dot", "/files/."}),
                         [](const ::testing::TestParamInfo<NameCase>& param) { return param.param.name; });

// A download folder that another user could use to swap a verified file is refused.
struct FolderCase
{
    const char* name;
    std::function<void(const std::string& folder, const std::string& elsewhere)> prepare;
};

void PrintTo(const FolderCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagerDownloadFolder : public ManagerTest, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P(ManagerDownloadFolder, UnsafeFolderIsRefused)
{
    const std::string zip = zipOf("a.txt", "content");
    publish("SKU1", zip);
    fs::create_directories(folder.file("elsewhere"));
    GetParam().prepare(folder.file("downloads"), folder.file("elsewhere"));
    makeManager();
    manager->AddProduct(product("SKU1"));
    EXPECT_FALSE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    EXPECT_TRUE(log.contains("Refusing download dir '\"" + folder.file("downloads") + "\"'"));
    EXPECT_FALSE(fs::exists(folder.file("elsewhere/SKU1.zip")));
    EXPECT_TRUE(server.requests().size() == 1u) << "only the description was asked for";
}

const FolderCase unsafeFolders[] = {
    FolderCase{"SymbolicLink", [](const std::string& f, const std::string& e) { fs::create_symlink(e, f); }},
    FolderCase{"WritableByOthers",
               [](const std::string& f, const std::string&) {
                   fs::create_directories(f);
                   fs::permissions(f, fs::perms(0777));
               }},
    FolderCase{"NotAFolder", [](const std::string& f, const std::string&) { std::ofstream(f) << "a file"; }},
    FolderCase{"OwnedByAnotherUser",
               [](const std::string& f, const std::string&) {
                   fs::create_directories(f);
                   fs::permissions(f, fs::perms(0700));
                   // These machines run the tests as root, which may hand the folder to "nobody".
                   ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0) << "the test needs to run as root";
               }}};

std::string FolderCaseName(const ::testing::TestParamInfo<FolderCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, ManagerDownloadFolder, ::testing::ValuesIn(unsafeFolders), FolderCaseName);

// An earlier download of the same name in a refused folder (or where its link leads) stays as it is: a
// restart removes nothing there.
TEST_P(ManagerDownloadFolder, RestartRemovesNothingFromARefusedFolder)
{
    publish("SKU1", zipOf("a.txt", "content"));
    fs::create_directories(folder.file("elsewhere"));
    GetParam().prepare(folder.file("downloads"), folder.file("elsewhere"));
    const std::string theirs = folder.file("downloads/SKU1.zip");
    if (fs::is_directory(folder.file("downloads")))
        std::ofstream(theirs) << "theirs";
    makeManager();
    manager->AddProduct(product("SKU1"));
    EXPECT_FALSE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    if (fs::is_directory(folder.file("downloads")))
    {
        EXPECT_EQ(readWholeFile(theirs), "theirs") << "an earlier download there is not removed";
    }
}

// With a folder of the user's own, a shared folder that cannot be used no longer stops the update: it goes
// on in that folder, and nothing is written to the shared one (or where its link leads).
class ManagerOwnDownloadFolder : public ManagerDownloadFolder
{
protected:
    std::string own = folder.file("home/Library/Caches/Corvane/Downloads");
    FakeDownloadFolder withOwn{folder.file("downloads"), own};
    Platform::ScopedService<Platform::DownloadFolderService> ownSeam{withOwn};

    // Every entry of the shared folder and of the folder its link leads to.
    std::string sharedListing() const
    {
        std::string text;
        for (const std::string& place : {folder.file("downloads"), folder.file("elsewhere")})
            if (fs::is_directory(fs::symlink_status(place)))
                for (fs::recursive_directory_iterator it(place), end; it != end; ++it)
                    text += it->path().string() + " " + std::to_string(fs::file_size(it->path())) + "\n";
        return text;
    }
};

// A disk image is installed from wherever it lies: its update goes on in the user's own folder.
TEST_P(ManagerOwnDownloadFolder, UpdateGoesOnInTheUsersOwnFolder)
{
    const std::string image = "a disk image";
    publish("SKU1", image, ".dmg");
    fs::create_directories(folder.file("elsewhere"));
    std::ofstream(folder.file("elsewhere/SKU1.dmg")) << "theirs";
    GetParam().prepare(folder.file("downloads"), folder.file("elsewhere"));
    if (fs::is_directory(fs::symlink_status(folder.file("downloads"))))
        std::ofstream(folder.file("downloads/SKU1.dmg")) << "theirs";
    const std::string before = sharedListing();

    makeManager();
    EXPECT_EQ(manager->GetDownloadFolder(), own);
    manager->AddProduct(product("SKU1"));
    EXPECT_EQ(manager->GetProductInfo({"SKU1", "soft"}).installer.installerFile, own + "/SKU1.dmg");
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_EQ(readWholeFile(own + "/SKU1.dmg"), image);
    EXPECT_EQ(fs::status(own).permissions(), fs::perms(0700));
    EXPECT_EQ(sharedListing(), before);
    std::vector<std::string> told;
    for (const std::string& line : log.messages("update_manager", LogLevel::Warning))
        if (line.find("ownload dir") != std::string::npos)
            told.push_back(line);
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_EQ(told[0].rfind("Download dir '\"" + folder.file("downloads") + "\"' cannot be used (", 0), 0u) << told[0];
    EXPECT_NE(told[0].find("): downloading into '\"" + own + "\"' instead"), std::string::npos) << told[0];
    EXPECT_FALSE(log.contains("Refusing download dir")) << "the shared folder is not refused again";
}

// When the user's own folder cannot be used either, the download is refused with both reasons, before
// anything is fetched or written.
TEST_P(ManagerOwnDownloadFolder, NeitherFolderUsableRefusesWithBothReasons)
{
    publish("SKU1", zipOf("a.txt", "content"));
    fs::create_directories(folder.file("elsewhere"));
    GetParam().prepare(folder.file("downloads"), folder.file("elsewhere"));
    fs::create_directories(fs::path(own).parent_path());
    fs::create_symlink(folder.file("elsewhere"), own);
    const std::string before = sharedListing();

    makeManager();
    manager->AddProduct(product("SKU1"));
    EXPECT_FALSE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    const std::string& reason = manager->GetProductInfo({"SKU1", "soft"}).failure.text;
    EXPECT_EQ(reason.rfind("neither the shared download folder \"" + folder.file("downloads") + "\" (", 0), 0u)
        << reason;
    EXPECT_NE(reason.find(") nor this user's own \"" + own + "\" (it is a symbolic link) can be used"),
              std::string::npos)
        << reason;
    EXPECT_TRUE(log.contains("Neither download dir '\"" + folder.file("downloads") + "\"'"));
    EXPECT_EQ(sharedListing(), before);
    EXPECT_EQ(server.requests().size(), 1u) << "only the description was asked for";
}

// An archive is unpacked where it lands, which is where the product is: in the user's own folder it would
// update nothing, so it is not even downloaded, and the record says why, naming the shared folder.
TEST_P(ManagerOwnDownloadFolder, ArchiveIsNotDownloadedIntoTheUsersOwnFolder)
{
    publish("SKU1", zipOf("Product/readme.txt", "2.0"));
    fs::create_directories(folder.file("elsewhere"));
    GetParam().prepare(folder.file("downloads"), folder.file("elsewhere"));
    const std::string before = sharedListing();

    makeManager().AddProduct(product("SKU1"));
    ASSERT_EQ(manager->GetDownloadFolder(), own);
    EXPECT_FALSE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));

    const UpdateManager::UpdateFailure& failure = manager->GetProductInfo({"SKU1", "soft"}).failure;
    EXPECT_EQ(failure.code, UpdateManager::UpdateFailure::Code::DownloadFolder);
    EXPECT_EQ(failure.text.rfind("the download folder \"" + folder.file("downloads") + "\" cannot be used: ", 0), 0u)
        << failure.text;
    EXPECT_NE(failure.text.find(", so the update cannot be installed where the product is"), std::string::npos)
        << failure.text;
    EXPECT_EQ(server.requests().size(), 1u) << "only the description was asked for";
    EXPECT_EQ(sharedListing(), before);
    EXPECT_FALSE(fs::exists(own + "/SKU1.zip"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerOwnDownloadFolder, ::testing::ValuesIn(unsafeFolders), FolderCaseName);

} // namespace
} // namespace Corvane::Testing
