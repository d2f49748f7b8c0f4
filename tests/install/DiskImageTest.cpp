/*
 * Exercises the steps that lead from a downloaded disk image to the package inside it: telling the
 * installer's type, choosing a mount point, mounting, searching for a file by extension and
 * unmounting. The fixture points the volumes root at a temporary folder, so the mount and unmount
 * tools work on plain folders there. Results are judged by return values, by what exists on disk
 * afterwards and by the log text. One test swaps the disk-image service for a fake, to reach
 * outcomes that the real tools do not give.
 */
#include "platform/DiskImageService.h"
#include "platform/PlatformService.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/install/DiskImage.h"
#include "updatemanager/src/install/FileWithExtension.h"
#include "updatemanager/src/install/InstallerType.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdio>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

// One row of the type table: `confirm` is the content of the file's ".confirm" companion, and
// nullopt means that no such file is written, which differs from one with unusable content.
struct TypeCase
{
    const char* name;
    std::string file;
    std::optional<std::string> confirm;
    std::string type;
};

class InstallInstallerType : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(InstallInstallerType, ConfirmExtensionWinsWhenItIsANonEmptyString)
{
    const TypeCase& c = GetParam();
    TempFolder folder;
    const std::string file = folder.write(c.file, "x");
    // The companion's name is the whole file name plus ".confirm", so "Setup.zip" is paired with
    // "Setup.zip.confirm", not "Setup.confirm".
    if (c.confirm)
        folder.write(c.file + ".confirm", *c.confirm);
    EXPECT_EQ(UpdateManager::InstallerType(file), c.type);
}

// Unusable confirm content falls back to the file's own last extension. The malformed row lacks
// its closing brace, and the nested row opens 200000 arrays after a good "extension" member, so a
// parser that recursed without a limit could exhaust the stack there.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallInstallerType,
    ::testing::Values(TypeCase{"OwnExtension", "Setup.dmg", std::nullopt, ".dmg"},
                      TypeCase{"LastDotCounts", "Setup.pkg.zip", std::nullopt, ".zip"},
                      TypeCase{"NoExtension", "download", std::nullopt, ""},
                      TypeCase{"ConfirmDecides", "download", R"({"size":"1","extension":".dmg"})", ".dmg"},
                      TypeCase{"ConfirmOverridesName", "Setup.zip", R"({"extension":".dmg"})", ".dmg"},
                      TypeCase{"EmptyConfirmExtension", "Setup.zip", R"({"extension":""})", ".zip"},
                      TypeCase{"MissingMember", "Setup.zip", R"({"size":"1"})", ".zip"},
                      TypeCase{"MalformedConfirm", "Setup.zip", "{\"extension\": \".dmg\"", ".zip"},
                      TypeCase{"NestedTooDeeplyConfirm", "Setup.zip",
                               R"({"extension":".dmg","x":)" + std::string(200000, '['), ".zip"},
                      TypeCase{"CaseKept", "Setup.DMG", std::nullopt, ".DMG"}),
    [](const ::testing::TestParamInfo<TypeCase>& p) { return std::string(p.param.name); });

// The numbers are tried upwards from the bare name, and a gap is filled: with the base, -1 and -3
// taken the answer is -2, not -4.
TEST(InstallChooseMountPoint, TakesTheFirstFreeNumberBuiltFromTheBase)
{
    TempFolder folder;
    const std::string base = folder.file("updatemanager");
    EXPECT_EQ(UpdateManager::ChooseMountPoint(base), base);
    fs::create_directory(base);
    folder.write("updatemanager-1", "a file counts as taken too");
    fs::create_directory(base + "-3");
    EXPECT_EQ(UpdateManager::ChooseMountPoint(base), base + "-2");
}

// The real stand-in tools under a temporary volumes folder.
class InstallDiskImage : public ::testing::Test
{
protected:
    // The order of these members matters: `volumes` is built from `folder`, and `volumesRoot` from
    // `volumes`. The volumes folder itself is made later, in SetUp.
    TempFolder folder;
    std::string volumes = folder.file("Volumes");
    ScopedEnv volumesRoot{"CORVANE_VOLUMES_ROOT", volumes};
    LogCapture log{{"install", "update_manager"}};

    void SetUp() override { fs::create_directory(volumes); }

    // Packs the given name and content pairs into an image. The content folder is local and goes
    // when this returns, so the image is written to the fixture's folder instead.
    std::string imageWith(const std::string& imageName, const std::vector<std::pair<std::string, std::string>>& files)
    {
        TempFolder content;
        for (const auto& [name, bytes] : files)
            content.write(name, bytes);
        const std::string image = folder.file(imageName);
        MakeDiskImage(content.path().string(), image);
        return image;
    }
};

TEST_F(InstallDiskImage, MountsAnImageWhosePathHoldsShellCharactersAndUnmountsIt)
{
    // Double quotes in a shell do not stop $(...), so a command line built by mere quoting would
    // run the touch. The file would then appear in the working directory, which is why "pwned" is
    // looked for there as well as in the test's folder.
    const std::string image = imageWith("My \"Setup\" $(touch pwned) & more;.dmg", {{"Product.pkg", "package"}});
    const std::string base = UpdateManager::MountPointBase();
    EXPECT_EQ(base, (fs::path(volumes) / "updatemanager").string());
    const std::string mountPoint = UpdateManager::ChooseMountPoint(base);

    ASSERT_TRUE(UpdateManager::MountImage(image, mountPoint));
    EXPECT_EQ(readWholeFile(mountPoint + "/Product.pkg"), "package");
    EXPECT_TRUE(log.contains(" attach " + image + " -mountpoint " + mountPoint));
    EXPECT_TRUE(log.contains("Returned 0"));
    EXPECT_TRUE(log.contains("\"" + mountPoint + "\" has been succesfully mounted."));

    UpdateManager::UnmountImage(mountPoint);
    EXPECT_FALSE(fs::exists(mountPoint));
    EXPECT_TRUE(log.contains("\"" + mountPoint + "\" unmounted succesfully"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(folder.file("pwned")));
}

TEST_F(InstallDiskImage, RefusesAMissingImageAndAnExistingMountPointWithoutRunningTheTool)
{
    const std::string image = imageWith("a.dmg", {{"a.pkg", "x"}});
    const std::string taken = UpdateManager::ChooseMountPoint(UpdateManager::MountPointBase());
    // Made after the point was chosen, so the choice is out of date by the time the image is
    // mounted.
    fs::create_directory(taken);

    EXPECT_FALSE(UpdateManager::MountImage(folder.file("missing.dmg"), volumes + "/m"));
    EXPECT_TRUE(log.contains("missing.dmg\" is not a valid file and cannot be mounted"));
    EXPECT_FALSE(UpdateManager::MountImage(volumes, volumes + "/m")) << "a folder is not an image";

    EXPECT_FALSE(UpdateManager::MountImage(image, taken));
    EXPECT_TRUE(log.contains("The target directory \"" + taken + "\" already exists "));
    // The folder was there before the call, so a refused mount must neither fill nor remove it.
    EXPECT_TRUE(fs::is_empty(taken));
    EXPECT_FALSE(log.contains("Returned ")) << "the tool never ran";
}

// The file exists, so it passes the check that stops a missing image, and the failure comes from
// the tool. The mount point has to be gone afterwards, or the next choice would skip its number.
TEST_F(InstallDiskImage, DamagedImageFailsAndLeavesNoMountPoint)
{
    const std::string image = folder.write("damaged.dmg", "this is not an image");
    const std::string mountPoint = UpdateManager::ChooseMountPoint(UpdateManager::MountPointBase());
    EXPECT_FALSE(UpdateManager::MountImage(image, mountPoint));
    EXPECT_TRUE(log.contains("Failed to mount \"" + mountPoint + "\" (returned "));
    EXPECT_FALSE(fs::exists(mountPoint));
}

// A tar image holding one entry of the given type ('0' file, '3' character device, '4' block device, '6'
// FIFO), written byte by byte as no packer would write a device node for a non-administrator.
std::string TarWithEntry(const std::string& name, char type)
{
    std::string header(512, '\0');
    // Overwrites bytes in place, so the header keeps its 512 bytes and the unused rest of a field
    // stays NUL. A name must fit in the 100 bytes before the mode field.
    auto field = [&](std::size_t at, const std::string& text) { header.replace(at, text.size(), text); };
    field(0, name);
    field(100, "0000644");
    field(108, "0000000");
    field(116, "0000000");
    // A size of zero in octal: the entry has no data blocks, and the end of the archive can follow
    // the header directly.
    field(124, "00000000000");
    field(136, "00000000000");
    // The checksum is defined over the header with its own eight bytes taken as spaces, so they
    // are filled in before the sum is made.
    field(148, "        ");
    header[156] = type;
    // The explicit length keeps the NUL that belongs to the magic; a plain literal would end
    // before it.
    field(257, std::string("ustar\0", 6));
    field(263, "00");
    field(329, "0000001"); // device major
    field(337, "0000003"); // device minor
    unsigned sum = 0;
    // Summed as unsigned bytes, since a char above 127 may be negative.
    for (const char c : header)
        sum += static_cast<unsigned char>(c);
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    // Six octal digits and their NUL are written, and the eighth byte keeps its space. Six digits
    // suffice, as 512 * 255 = 130560 is 377000 in octal.
    field(148, std::string(checksum, 7));
    // Two zero blocks of 512 bytes mark the end of a tar archive.
    return header + std::string(1024, '\0');
}

struct SpecialEntryCase
{
    const char* name;
    char type;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class InstallDiskImageSpecialEntry : public InstallDiskImage, public ::testing::WithParamInterface<SpecialEntryCase>
{
};

// The tool runs as root here, where it could create any of them.
TEST_P(InstallDiskImageSpecialEntry, IsRefusedWholeAndNothingIsCreated)
{
    const std::string image = folder.write("special.dmg", TarWithEntry("special", GetParam().type));
    const std::string mountPoint = UpdateManager::ChooseMountPoint(UpdateManager::MountPointBase());

    EXPECT_FALSE(UpdateManager::MountImage(image, mountPoint));
    // symlink_status also sees a link whose target is missing, which a plain exists would report
    // as absent. The mount point is checked by itself because ListTree reports no empty folders.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mountPoint)));
    EXPECT_EQ(ListTree(volumes), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.file("special"))));
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallDiskImageSpecialEntry,
                         ::testing::Values(SpecialEntryCase{"CharacterDevice", '3'},
                                           SpecialEntryCase{"BlockDevice", '4'}, SpecialEntryCase{"Fifo", '6'}),
                         [](const ::testing::TestParamInfo<SpecialEntryCase>& p) { return std::string(p.param.name); });

// The counterpart of the refused entries: only the type byte and the checksum differ, so the
// refusals above come from the type and not from a badly built header.
TEST_F(InstallDiskImage, TheSameImageWithARegularFileIsMounted)
{
    const std::string image = folder.write("regular.dmg", TarWithEntry("special", '0'));
    const std::string mountPoint = UpdateManager::ChooseMountPoint(UpdateManager::MountPointBase());
    ASSERT_TRUE(UpdateManager::MountImage(image, mountPoint));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mountPoint + "/special")));
    UpdateManager::UnmountImage(mountPoint);
}

// A disk-image service whose tool "succeeds" without creating the mount point, and whose unmount fails.
class LyingDiskImages : public Platform::DiskImageService
{
public:
    explicit LyingDiskImages(std::string root_) : root(std::move(root_)) {}
    std::string volumesRoot() override { return root; }
    std::string attachToolPath() override { return "/lying/attach"; }
    int attach(const std::string&, const std::string&) override { return 0; }
    std::string detachToolPath() override { return "/lying/detach"; }
    // A failing result whose exact value has to turn up in the log.
    int detach(const std::string&) override { return 256; }

private:
    std::string root;
};

TEST_F(InstallDiskImage, ToolSuccessWithoutMountPointIsAFailureAndAFailedUnmountKeepsTheFolder)
{
    LyingDiskImages lying(volumes);
    // Declared after `lying`, so it is destroyed first and the service does not outlive its
    // registration.
    Platform::ScopedService<Platform::DiskImageService> fake(lying);
    const std::string image = folder.write("x.dmg", "x");
    const std::string mountPoint = volumes + "/updatemanager";

    EXPECT_FALSE(UpdateManager::MountImage(image, mountPoint));
    EXPECT_TRUE(log.contains("Failed to mount \"" + mountPoint + "\" (returned 0)"));

    // The fake attach made no folder, so the test makes one for the unmount to act on.
    fs::create_directory(mountPoint);
    UpdateManager::UnmountImage(mountPoint);
    EXPECT_TRUE(log.contains("Could not unmount \"" + mountPoint + "\" (returned 256)"));
    EXPECT_TRUE(fs::exists(mountPoint));
    // The folder left by the failed unmount counts as taken, so the next image gets "-1" instead
    // of being mounted over it.
    EXPECT_EQ(UpdateManager::ChooseMountPoint(mountPoint), mountPoint + "-1");
}

TEST_F(InstallDiskImage, UnmountOfAMissingFolderOrOfAFolderTheToolDidNotMountOnlyLogs)
{
    UpdateManager::UnmountImage(volumes + "/gone");
    EXPECT_TRUE(log.contains("Cannot unmount \"" + volumes + "/gone\" because the directory does not exist"));

    // "Volumes" inside the test's folder is the volumes root, so this is a folder in the right
    // place that no attach created.
    const std::string foreign = folder.write("Volumes/foreign/keep.txt", "keep");
    UpdateManager::UnmountImage(volumes + "/foreign");
    EXPECT_TRUE(log.contains("Could not unmount \"" + volumes + "/foreign\" (returned "));
    EXPECT_EQ(readWholeFile(foreign), "keep") << "the stand-in unmount removes only what it mounted";
}

TEST_F(InstallDiskImage, FindsTheRegularPackageFileAndLogsEachFileExamined)
{
    // "folder.pkg/inner" makes a folder whose own name ends in the wanted extension.
    const std::string image = imageWith("p.dmg", {{"readme.txt", "r"}, {"folder.pkg/inner", "i"}, {"Product.pkg", "p"}});
    const std::string mountPoint = UpdateManager::ChooseMountPoint(UpdateManager::MountPointBase());
    ASSERT_TRUE(UpdateManager::MountImage(image, mountPoint));
    // The link leads to a regular file, so it is passed over for being a link and not for what it
    // points to. It is added once the image is mounted, as the mount point is an ordinary folder.
    fs::create_symlink(image, mountPoint + "/link.pkg");

    // The extension is given without its dot, unlike the ".pkg" form that InstallerType returns.
    EXPECT_EQ(UpdateManager::FindFileWithExtension(mountPoint, "pkg"), mountPoint + "/Product.pkg");
    EXPECT_TRUE(log.contains(mountPoint + "/Product.pkg has  the extension pkg"));
    EXPECT_FALSE(log.contains("folder.pkg has")) << "a folder is never examined";
    EXPECT_FALSE(log.contains("link.pkg has")) << "a link is never taken";
    UpdateManager::UnmountImage(mountPoint);
}

TEST_F(InstallDiskImage, FindReturnsEmptyWithoutMatchOrFolder)
{
    folder.write("plain/readme.txt", "r");
    folder.write("plain/pkg", "a file named only pkg has the whole path compared");
    EXPECT_EQ(UpdateManager::FindFileWithExtension(folder.file("plain"), "pkg"), "");
    EXPECT_TRUE(log.contains("readme.txt does not have  the extension pkg"));
    // A folder that does not exist gives the same empty result as one without a match, so callers
    // have one case to handle.
    EXPECT_EQ(UpdateManager::FindFileWithExtension(folder.file("nothing-here"), "pkg"), "");
}

} // namespace
} // namespace Corvane::Testing
