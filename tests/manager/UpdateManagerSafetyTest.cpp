// What a hostile server answer or a hostile download folder cannot make the manager do.
#include "tests/manager/ManagerFixture.h"

#include <unistd.h>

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

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerDownloadFolder,
    ::testing::Values(
        FolderCase{"SymbolicLink", [](const std::string& f, const std::string& e) { fs::create_symlink(e, f); }},
        FolderCase{"WritableByOthers",
                   [](const std::string& f, const std::string&) {
                       fs::create_directories(f);
                       fs::permissions(f, fs::perms(0777));
                   }},
        FolderCase{"NotAFolder",
                   [](const std::string& f, const std::string&) { std::ofstream(f) << "a file"; }},
        FolderCase{"OwnedByAnotherUser",
                   [](const std::string& f, const std::string&) {
                       fs::create_directories(f);
                       fs::permissions(f, fs::perms(0700));
                       // These machines run the tests as root, which may hand the folder to "nobody".
                       ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0) << "the test needs to run as root";
                   }}),
    [](const ::testing::TestParamInfo<FolderCase>& param) { return param.param.name; });

} // namespace
} // namespace Corvane::Testing
