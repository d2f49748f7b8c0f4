// What an install takes on trust and what it refuses: an installer whose description has no checksum, a
// volumes folder that is missing or that another user can have placed or changed, on every install path;
// and the same install run by an unprivileged user, with folders that user does and does not own.
#include "platform/OpenFileService.h"
#include "platform/PlatformService.h"
#include "tests/common/GatedOpenService.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/install/InstallProceduresFixture.h"
#include "updatemanager/src/install/InstallProcedures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::InstallerComponent;
using UpdateManager::ProductStatus;

// An installer as the single file of the record or as its one component.
enum class Path
{
    SingleFile,
    Component
};

struct UncheckedCase
{
    const char* name;
    const char* file; // the download's name: its form decides how it is installed
    Path path;
    bool silent;
};

class InstallWithoutChecksum : public InstallProcedures, public ::testing::WithParamInterface<UncheckedCase>
{
protected:
    std::string makeDownload()
    {
        const std::string name = GetParam().file;
        if (fs::path(name).extension() == ".zip")
            return zipDownload(name);
        if (fs::path(name).extension() == ".dmg")
            return imageDownload(name, {"Product.pkg"});
        return download(name, "a package");
    }

    void install(Installer& installer, const std::string& file)
    {
        if (GetParam().path == Path::SingleFile)
            return UpdateManager::InstallSingleFile(installer);
        InstallerComponent component;
        component.identifier = "plugin";
        component.localFile = file;
        component.state = static_cast<std::int32_t>(ProductStatus::InstallerAvailable);
        installer.components = {component};
        UpdateManager::InstallComponents(installer);
    }
};

// Nothing of an installer that no checksum verifies is unpacked, mounted, run or handed to anyone.
TEST_P(InstallWithoutChecksum, IsRefusedBeforeAnythingIsUnpackedOrRun)
{
    const std::string file = makeDownload();
    Installer installer = SingleFile(file, GetParam().silent, false);
    installer.unpackFolder = folder.file("Applications");

    install(installer, file);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_EQ(installer.errorText, "No checksum for " + file + "\n");
    EXPECT_EQ(installer.failure.text,
              "the downloaded installer \"" + file + "\" has no checksum to verify it and was deleted");
    EXPECT_EQ(installer.failure.code, UpdateManager::UpdateFailure::Code::NoChecksum);
    EXPECT_TRUE(log.contains("Refusing installer \"" + file + "\": no checksum verifies it"));
    EXPECT_FALSE(fs::exists(file)) << "an installer that nothing verifies is not kept";
    EXPECT_FALSE(installer.handedToUser.load());
    EXPECT_FALSE(fs::exists(installer.unpackFolder));
    EXPECT_FALSE(log.contains("Mounting installer."));
    EXPECT_TRUE(journal.opened().empty());
    if (GetParam().path == Path::Component)
    {
        EXPECT_EQ(installer.components[0].state, static_cast<std::int32_t>(ProductStatus::InstallerAvailable));
    }
    expectNothingMounted();
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallWithoutChecksum,
                         ::testing::Values(UncheckedCase{"Zip", "product.zip", Path::SingleFile, true},
                                           UncheckedCase{"ZipAskedByTheUser", "product.zip", Path::SingleFile, false},
                                           UncheckedCase{"ZipComponent", "plugin.zip", Path::Component, true},
                                           UncheckedCase{"Image", "Setup.dmg", Path::SingleFile, true},
                                           UncheckedCase{"ImageComponent", "Docs.dmg", Path::Component, false},
                                           UncheckedCase{"Package", "Setup.pkg", Path::SingleFile, true},
                                           UncheckedCase{"PackageComponent", "Plugin.pkg", Path::Component, true}),
                         [](const ::testing::TestParamInfo<UncheckedCase>& p) { return std::string(p.param.name); });

// A volumes folder that another user can have placed or changed is refused before anything is mounted.
struct VolumesCase
{
    const char* name;
    std::function<void(const std::string& volumes, const TempFolder& folder)> make;
    std::string reason; // after the volumes folder's quoted path
};

class InstallUntrustedVolumes : public InstallProcedures, public ::testing::WithParamInterface<VolumesCase>
{
};

TEST_P(InstallUntrustedVolumes, AreRefusedWithTheReasonAndNothingIsMountedOrRun)
{
    fs::remove(volumes);
    GetParam().make(volumes, folder);
    for (const bool silent : {true, false})
    {
        SCOPED_TRACE(silent ? "silent" : "asked by the user");
        const std::string file = imageDownload(silent ? "Silent.dmg" : "Setup.dmg", {"Product.pkg"});
        Installer installer = SingleFile(file, silent);

        UpdateManager::InstallSingleFile(installer);

        const std::string reason = "the volumes folder \"" + volumes + "\" " + GetParam().reason;
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
        EXPECT_TRUE(log.contains("Refusing to install from the disk image: " + reason));
        if (silent)
        {
            // As every silent install that fails: the checked image goes to the user, which is no install.
            EXPECT_TRUE(installer.handedToUser.load());
            EXPECT_EQ(journal.opened(), std::vector<std::string>{installer.handedToUserPath});
            continue;
        }
        EXPECT_EQ(installer.errorText, "Install failed " + file + ": " + reason + "\n");
        EXPECT_EQ(installer.failure.text,
                  "the installer \"" + file + "\" could not be run: " + reason);
        EXPECT_FALSE(installer.handedToUser.load());
        EXPECT_EQ(journal.opened().size(), 1u) << "only the silent install's image was handed over";
    }
    EXPECT_FALSE(log.contains("Mounting installer."));
    EXPECT_FALSE(log.contains("succes"));
    EXPECT_FALSE(fs::exists(folder.file("Volumes/updatemanager")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallUntrustedVolumes,
    ::testing::Values(
        VolumesCase{"Missing", [](const std::string&, const TempFolder&) {}, "does not exist"},
        VolumesCase{"WritableByOthers",
                    [](const std::string& volumes, const TempFolder&) {
                        fs::create_directory(volumes);
                        fs::permissions(volumes, fs::all_all);
                    },
                    "can be written by others"},
        VolumesCase{"StickyButWritableByOthers",
                    [](const std::string& volumes, const TempFolder&) {
                        fs::create_directory(volumes);
                        ASSERT_EQ(::chmod(volumes.c_str(), 01777), 0);
                    },
                    "can be written by others"},
        VolumesCase{"WritableByItsGroup",
                    [](const std::string& volumes, const TempFolder&) {
                        fs::create_directory(volumes);
                        fs::permissions(volumes, fs::owner_all | fs::group_all);
                    },
                    "can be written by others"},
        VolumesCase{"OfAnotherUser",
                    [](const std::string& volumes, const TempFolder&) {
                        fs::create_directory(volumes);
                        ASSERT_EQ(::chown(volumes.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
                    },
                    "belongs to another user (" + std::to_string(unprivilegedUid()) + ")"},
        VolumesCase{"Link",
                    [](const std::string& volumes, const TempFolder& folder) {
                        fs::create_symlink(CreatedFolder(folder.file("real-volumes")), volumes);
                    },
                    "is a link"}),
    [](const ::testing::TestParamInfo<VolumesCase>& p) { return std::string(p.param.name); });

// The same installs by an unprivileged user: what that user owns (or the administrator, who is trusted)
// is used, what another user owns is refused, and a destination it may not write fails cleanly.
struct UnprivilegedCase
{
    const char* name;
    bool image;             // a disk image; otherwise a ZIP archive unpacked into the destination
    uid_t owner;            // of the volumes folder (image) or of the destination (ZIP)
    ProductStatus expected; // the outcome
};

class InstallAsUnprivilegedUser : public InstallProcedures, public ::testing::WithParamInterface<UnprivilegedCase>
{
};

TEST_P(InstallAsUnprivilegedUser, UsesWhatItOrTheAdministratorOwnsAndRefusesTheRest)
{
    const UnprivilegedCase& c = GetParam();
    const std::string file = c.image ? imageDownload("Setup.dmg", {"Product.pkg"}) : zipDownload("product.zip");
    const std::string destination = CreatedFolder(folder.file("Applications"));
    const std::string owned = c.image ? volumes : destination;
    openToEveryone(folder.path().string());
    ASSERT_EQ(::chown(folder.file("tmp").c_str(), unprivilegedUid(), unprivilegedGid()), 0);
    ASSERT_EQ(::chown(owned.c_str(), c.owner, unprivilegedGid()), 0);

    EXPECT_TRUE(unprivilegedRunPassed(runUnprivileged([&] {
        // Otherwise every image fails to mount here, and is handed to the user, for a reason of this machine.
        ASSERT_EQ(::access(INSTALL_TEST_DISK_IMAGE_TOOL, X_OK), 0)
            << "nobody cannot run the disk-image tool: the build folder must be open to every user";
        GatedOpenService opener;
        const Platform::ScopedService<Platform::OpenFileService> opening(opener);
        Installer installer = SingleFile(file, false);
        installer.unpackFolder = destination;

        UpdateManager::InstallSingleFile(installer);

        EXPECT_EQ(installer.status.load(), c.expected) << installer.errorText;
        if (c.image && c.expected == ProductStatus::InstallComplete)
            EXPECT_EQ(opener.opened(), std::vector<std::string>{volumes + "/" + mountedPackage()});
        else if (c.image)
            EXPECT_EQ(installer.errorText, "Install failed " + file + ": the volumes folder \"" + volumes
                                               + "\" belongs to another user (" + std::to_string(c.owner) + ")\n");
        else
            EXPECT_TRUE(opener.opened().empty());
    })));

    const std::vector<std::string> unpacked = ListTree(destination);
    EXPECT_EQ(unpacked.empty(), c.image || c.expected != ProductStatus::InstallComplete);
    expectNothingMounted();
}

// "daemon" (1) stands for another user that owns a folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallAsUnprivilegedUser,
    ::testing::Values(UnprivilegedCase{"ImageInItsOwnVolumes", true, unprivilegedUid(), ProductStatus::InstallComplete},
                      UnprivilegedCase{"ImageInVolumesOfAnotherUser", true, 1, ProductStatus::InstallError},
                      UnprivilegedCase{"ZipIntoItsOwnDestination", false, unprivilegedUid(),
                                       ProductStatus::InstallComplete},
                      UnprivilegedCase{"ZipIntoADestinationOfAnotherUser", false, 0, ProductStatus::Error}),
    [](const ::testing::TestParamInfo<UnprivilegedCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace Corvane::Testing
