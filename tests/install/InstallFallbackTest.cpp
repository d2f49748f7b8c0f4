// A silent install that fails or is refused: the checked installer is handed to the user to install by hand
// (kept where they can open it after the run), and that is never reported as an installed update.
#include "tests/common/Unprivileged.h"
#include "tests/install/InstallProceduresFixture.h"
#include "updatemanager/src/install/InstallProcedures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::InstallerComponent;

enum class Download
{
    ImageWithPackage,    // the package inside is refused by the missing helper
    ImageWithoutPackage, // nothing to hand to the helper
    DamagedImage,        // the image cannot be mounted
    ComponentImage       // a component's image whose package the missing helper refuses
};

struct FallbackCase
{
    const char* name;
    Download download;
    bool openWorks;
};

class InstallFallback : public InstallProcedures, public ::testing::WithParamInterface<FallbackCase>
{
protected:
    // Replaces the fixture's open tool: this one fails when the case says so.
    OpenJournal opener{folder, "case-open", GetParam().openWorks ? 0 : 3};

    std::string makeDownload()
    {
        switch (GetParam().download)
        {
        case Download::ImageWithPackage:
        case Download::ComponentImage:
            return imageDownload("Setup.dmg", {"Product.pkg"});
        case Download::ImageWithoutPackage:
            return imageDownload("Setup.dmg", {"ReadMe.txt"});
        case Download::DamagedImage:
            return download("Setup.dmg", "not an image");
        }
        return {};
    }

    // The silent install of `file` as the case says, with the installer gone afterwards as it goes with the
    // run; what it left behind is returned.
    Installer install(const std::string& file)
    {
        Installer installer = SingleFile(file, true);
        if (GetParam().download != Download::ComponentImage)
        {
            UpdateManager::InstallSingleFile(installer);
            return installer;
        }
        InstallerComponent component;
        component.identifier = "docs";
        component.localFile = file;
        component.checksum = installer.checksum;
        component.state = static_cast<std::int32_t>(ProductStatus::InstallerAvailable);
        installer.components = {component};
        UpdateManager::InstallComponents(installer);
        return installer;
    }
};

TEST_P(InstallFallback, HandsTheCheckedCopyToTheUserAndIsNeverAnInstall)
{
    const std::string file = makeDownload();
    const std::string checked = readWholeFile(file);
    openToEveryone(folder.path().string()); // before the install: what it makes keeps its own modes
    const Installer outcome = install(file);

    EXPECT_EQ(outcome.status.load(), ProductStatus::InstallError);
    const std::vector<std::string> opened = opener.opened();
    ASSERT_EQ(opened.size(), 1u);
    const std::string copy = opened[0];
    EXPECT_NE(copy, file) << "the checked copy is opened, not the download";
    EXPECT_EQ(fs::path(copy).filename(), fs::path(file).filename());
    expectNothingMounted();
    if (!GetParam().openWorks)
    {
        EXPECT_FALSE(outcome.handedToUser.load());
        EXPECT_EQ(outcome.handedToUserPath, "");
        EXPECT_EQ(outcome.errorText, "Open failed " + copy + ": the open tool exited with code 3\n");
        EXPECT_TRUE(log.contains("failed and its installer could not be opened for the user: the open tool exited "
                                 "with code 3"));
        EXPECT_FALSE(fs::exists(fs::path(copy).parent_path())) << "nothing was handed over: nothing is kept";
        return;
    }
    EXPECT_TRUE(outcome.handedToUser.load());
    EXPECT_EQ(outcome.handedToUserPath, copy);
    EXPECT_EQ(outcome.errorText, "Handed to the user to install by hand " + copy + "\n");
    EXPECT_TRUE(log.contains("failed: the installer was handed to the user to install by hand: \"" + copy + "\""));
    EXPECT_FALSE(log.contains("succeed"));
    EXPECT_EQ(readWholeFile(copy), checked) << "kept after the install, with the bytes that were checked";
    EXPECT_EQ(fs::status(fs::path(copy).parent_path()).permissions(), fs::owner_all);

    // Another user can neither read the kept installer nor put anything in its place.
    EXPECT_TRUE(unprivilegedRunPassed(runUnprivileged([&] {
        const auto refused = [](int result) { return result == -1 && errno == EACCES; };
        EXPECT_TRUE(refused(::open(copy.c_str(), O_RDONLY)));
        EXPECT_TRUE(refused(::unlink(copy.c_str())));
        EXPECT_TRUE(refused(::open((copy + ".other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
    })));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFallback,
    ::testing::Values(FallbackCase{"ImageWithPackageOpened", Download::ImageWithPackage, true},
                      FallbackCase{"ImageWithPackageOpenFails", Download::ImageWithPackage, false},
                      FallbackCase{"ImageWithoutPackageOpened", Download::ImageWithoutPackage, true},
                      FallbackCase{"DamagedImageOpened", Download::DamagedImage, true},
                      FallbackCase{"DamagedImageOpenFails", Download::DamagedImage, false},
                      FallbackCase{"ComponentImageOpened", Download::ComponentImage, true},
                      FallbackCase{"ComponentImageOpenFails", Download::ComponentImage, false}),
    [](const ::testing::TestParamInfo<FallbackCase>& p) { return std::string(p.param.name); });

// Asked for by the user ("Launch Installer"), the open is the install: it fails when the open fails.
TEST_F(InstallProcedures, AnOpenForTheUserThatFailsFailsTheInstall)
{
    const OpenJournal failing(folder, "failing-open", 1);
    const std::string file = download("Product Installer.pkg", "a package");
    Installer installer = SingleFile(file, false);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_FALSE(installer.handedToUser.load());
    EXPECT_EQ(installer.errorText, "\nInstall failed " + file + "\n");
    EXPECT_TRUE(log.contains("Could not open \"" + file + "\" for the user: the open tool exited with code 1"));
    EXPECT_EQ(failing.opened(), std::vector<std::string>{file});
}

} // namespace
} // namespace Corvane::Testing
