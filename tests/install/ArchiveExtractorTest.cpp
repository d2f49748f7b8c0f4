#include "tests/common/LogCapture.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/install/ArchiveExtractor.h"

#include <Poco/Zip/Compress.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::Installer;

// A deflated archive as a packer writes it, with a folder tree.
std::string WriteProductZip(const TempFolder& folder, const std::string& name)
{
    TempFolder content;
    content.write("Product.app/Contents/Info.plist", "<plist/>");
    content.write("Product.app/Contents/MacOS/Product", std::string(100000, 'p'));
    content.write("readme.txt", "read me");
    const std::string archive = folder.file(name);
    std::ofstream out(archive, std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    compress.addRecursive(Poco::Path(content.path().string()).makeDirectory());
    compress.close();
    return archive;
}

const std::vector<std::string> productTree = {"Product.app/Contents/Info.plist", "Product.app/Contents/MacOS/Product",
                                              "readme.txt"};

TEST(InstallExtractArchive, ExtractsBesideTheArchiveKeepingFolders)
{
    TempFolder folder;
    const std::string archive = WriteProductZip(folder, "product.zip");
    EXPECT_TRUE(UpdateManager::ExtractArchive(Installer{}, archive));
    std::vector<std::string> expected = productTree;
    expected.push_back("product.zip");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListTree(folder.path().string()), expected);
    EXPECT_EQ(readWholeFile(folder.file("Product.app/Contents/MacOS/Product")), std::string(100000, 'p'));
}

TEST(InstallExtractArchive, ExtractsIntoTheUnpackFolderCreatingIt)
{
    TempFolder folder;
    const std::string archive = WriteProductZip(folder, "product.zip");
    Installer installer;
    installer.unpackFolder = folder.file("Applications/Corvane");
    EXPECT_TRUE(UpdateManager::ExtractArchive(installer, archive));
    EXPECT_EQ(ListTree(installer.unpackFolder), productTree);
}

TEST(InstallExtractArchive, MissingArchiveIsFalseWithoutMessage)
{
    LogCapture log({"install"});
    TempFolder folder;
    EXPECT_FALSE(UpdateManager::ExtractArchive(Installer{}, folder.file("missing.zip")));
    EXPECT_TRUE(log.all().empty());
}

TEST(InstallExtractArchive, LinksThatStayInsideAreAccepted)
{
    TempFolder folder;
    const std::string archive =
        WriteZip(folder.file("links.zip"),
                 {{"a/target.txt", "t"}, {"a/b/up", "../target.txt", true}, {"here", "a/./target.txt", true}});
    Installer installer;
    installer.unpackFolder = folder.file("out");
    EXPECT_TRUE(UpdateManager::ExtractArchive(installer, archive));
    EXPECT_EQ(ListTree(installer.unpackFolder), (std::vector<std::string>{"a/b/up", "a/target.txt", "here"}));
}

struct HostileCase
{
    const char* name;
    std::vector<ZipEntry> archive;
};

class InstallHostileArchive : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(InstallHostileArchive, IsRefusedWholeAndWritesNothingAnywhere)
{
    LogCapture log({"install"});
    TempFolder outer;
    const std::string archive = WriteZip(outer.file("hostile.zip"), GetParam().archive);
    Installer installer;
    installer.unpackFolder = outer.file("deep/er/out");

    EXPECT_FALSE(UpdateManager::ExtractArchive(installer, archive));

    EXPECT_EQ(ListTree(outer.path().string()), std::vector<std::string>{"hostile.zip"});
    EXPECT_TRUE(log.contains("Refused entry ")) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallHostileArchive,
    ::testing::Values(
        HostileCase{"DotDot", {{"fine.txt", "f"}, {"../escaped.txt", "e"}}},
        HostileCase{"DotDotDeep", {{"a/../../escaped.txt", "e"}}},
        HostileCase{"Absolute", {{"fine.txt", "f"}, {"/tmp/escaped-absolute.txt", "e"}}},
        HostileCase{"Backslash", {{"..\\escaped.txt", "e"}}},
        HostileCase{"Drive", {{"C:escaped.txt", "e"}}},
        HostileCase{"AbsoluteLink", {{"fine.txt", "f"}, {"passwd", "/etc/passwd", true}}},
        HostileCase{"ClimbingLink", {{"a/b/link", "../../../outside", true}}}),
    [](const ::testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

TEST(InstallExtractArchive, DamagedArchivesFailWithoutThrowingAndKeepNoIncompleteFile)
{
    LogCapture log({"install"});
    TempFolder folder;
    const std::string good = ZipBytes({{"first.txt", std::string(5000, 'a')}, {"second.txt", "b"}});

    std::string badCrc = good;
    badCrc[30 + 9 + 100] ^= 0x55; // a byte inside the first entry's data

    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"garbage", "this is not a zip archive at all"},
        {"empty", ""},
        {"truncated-in-data", good.substr(0, 30 + 9 + 2500)},
        {"truncated-in-directory", good.substr(0, good.size() - 30)},
        {"bad-crc", badCrc},
    };
    for (const auto& [name, bytes] : damaged)
    {
        TempFolder out;
        const std::string archive = folder.write(name + ".zip", bytes);
        Installer installer;
        installer.unpackFolder = out.path().string();
        bool result = true;
        EXPECT_NO_THROW(result = UpdateManager::ExtractArchive(installer, archive)) << name;
        EXPECT_FALSE(result) << name;
        for (const std::string& file : ListTree(out.path().string()))
            EXPECT_NE(file, "first.txt") << name << ": an incomplete or corrupt file was kept";
    }
    // An intact structure with corrupt data gets past the checks before extraction: the decompressor's error
    // event is what refuses it.
    EXPECT_TRUE(log.contains("Failed to extract \"first.txt\" from \"" + folder.file("bad-crc.zip") + "\": "));
}

} // namespace
} // namespace Corvane::Testing
