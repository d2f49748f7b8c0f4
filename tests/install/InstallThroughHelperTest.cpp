// Silent installs and uninstalls through the real stand-in install helper, reached over the stand-in
// message service; every command text the updater sends is recorded on the way.
#include "platform/DiskImageService.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/install/InstallTestSupport.h"
#include "tests/ipc/HelperFixture.h"
#include "updatemanager/src/helper/InstallHelperClient.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/install/InstallThread.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::Installer;
using UpdateManager::InstallerComponent;
using UpdateManager::ProductStatus;

// Whether `command` (which starts with `start`) hands the helper the verified private copy of a download
// named `name` (not the download itself), removed once the install is over.
bool IsVerifiedCopy(const std::string& command, const std::string& start, const std::string& name)
{
    const std::string prefix = start.substr(0, start.size() - (start.back() == '"' ? 1 : 0));
    const std::size_t quote = command.find("COMMAND \"");
    if (command.compare(0, prefix.size(), prefix) != 0 || quote == std::string::npos || command.back() != '"')
        return false;
    const fs::path copy = command.substr(quote + 9, command.size() - quote - 10);
    return copy.filename() == name && copy.parent_path().parent_path() == fs::temp_directory_path()
           && copy.parent_path().filename().string().rfind("updater-install-", 0) == 0
           && !fs::exists(copy.parent_path());
}

// Whether `command` (which starts with `start`) hands the helper a private copy of the package `name` taken
// from a mounted image: inside a private folder of the verified copy of the image, removed once the install
// is over.
bool IsPrivateCopyOfMountedPackage(const std::string& command, const std::string& start, const std::string& name)
{
    const std::size_t quote = command.find("COMMAND \"");
    if (command.compare(0, start.size(), start) != 0 || quote == std::string::npos || command.back() != '"')
        return false;
    const fs::path copy = command.substr(quote + 9, command.size() - quote - 10);
    const fs::path inside = copy.parent_path();
    const fs::path snapshot = inside.parent_path();
    return copy.filename() == name && snapshot.parent_path() == fs::temp_directory_path()
           && snapshot.filename().string().rfind("updater-install-", 0) == 0
           && inside.filename().string().rfind("inside-", 0) == 0 && !fs::exists(snapshot);
}

class InstallThroughHelper : public HelperFixture
{
protected:
    void SetUp() override
    {
        HelperFixture::SetUp();
        setSetting("VOLUMES_ROOT", volumes());
        fs::create_directories(volumes());
        fs::create_directories(downloads());
        fs::create_directories(temp.file("services"));
        startHelper("1.0.0");
    }

    void TearDown() override
    {
        CSingleton<UpdateManager::InstallThread>::destroyInstance();
        HelperFixture::TearDown();
    }

    std::string volumes() const { return temp.file("Volumes"); }
    std::string downloads() const { return temp.file("Corvane"); }

    // This machine's stand-in package: a ZIP archive installed under the helper's root.
    static std::string package(const std::string& product)
    {
        return ZipBytes({{"Applications/" + product + ".app/Contents/Info.plist", "<plist/>"}});
    }

    std::string imageWithPackage(const std::string& name, const std::string& packageBytes) const
    {
        TempFolder content;
        content.write("Product.pkg", packageBytes);
        const std::string image = downloads() + "/" + name;
        MakeDiskImage(content.path().string(), image);
        return image;
    }

    static Installer silentInstaller(const std::string& file)
    {
        Installer installer;
        installer.id = "SKU1";
        installer.type = "soft";
        installer.installerFile = file;
        installer.checksum = Md5Of(readWholeFile(file));
        installer.silent = true;
        installer.status = ProductStatus::InstallInProgress;
        return installer;
    }

    // The commands sent, without the version requests.
    std::vector<std::string> commands()
    {
        std::vector<std::string> sent = xpc.sent();
        sent.erase(std::remove(sent.begin(), sent.end(), "GETVERSION"), sent.end());
        return sent;
    }

    OpenJournal journal{temp};
    // Installer copies are made (and kept when handed to the user) inside the test's folder.
    ScopedEnv temporary{"TMPDIR", CreatedFolder(temp.file("tmp"))};
};

TEST_F(InstallThroughHelper, SilentImageInstallSendsAPrivateCopyOfThePackageInsideTheImage)
{
    ScopedEnv home("HOME", temp.file("home dir"));
    Installer installer = silentInstaller(imageWithPackage("Setup.dmg", package("Product")));

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_EQ(installer.errorText, "");
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_TRUE(IsPrivateCopyOfMountedPackage(commands()[0], "INSTALL \"" + temp.file("home dir") + "\"  COMMAND \"",
                                              "Product.pkg"))
        << commands()[0];
    EXPECT_TRUE(fs::exists(root() + "/Applications/Product.app/Contents/Info.plist"));
    EXPECT_TRUE(journal.opened().empty());
    EXPECT_EQ(ListTree(volumes()), std::vector<std::string>{}) << "the image is detached";
}

TEST_F(InstallThroughHelper, WithoutHomeTheCommandHasTwoBlanksBeforeCommand)
{
    ScopedEnv home("HOME", std::nullopt);
    const std::string file = downloads() + "/Product.pkg";
    std::ofstream(file, std::ios::binary) << package("Product");
    Installer installer = silentInstaller(file);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_TRUE(log.contains("Silent install started (home: )"));
    ASSERT_EQ(commands().size(), 1u);
    // The verified download itself: it lies in a folder that no other user can write.
    EXPECT_EQ(commands()[0], "INSTALL  COMMAND \"" + file + "\"");
    EXPECT_TRUE(fs::exists(root() + "/Applications/Product.app/Contents/Info.plist"));
}

// A package that the helper refuses as unsafe failed a check: it is deleted with its download and given to
// nobody, neither by hand now nor by "Launch Installer" later.
TEST_F(InstallThroughHelper, PackageTheHelperRefusesIsDeletedAndGivenToNobody)
{
    const std::string file =
        imageWithPackage("Setup.dmg", ZipBytes({{"../../escaped.txt", "out"}, {"Applications/x", "in"}}));
    std::ofstream(file + ".confirm") << "{}";
    Installer installer = silentInstaller(file);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_TRUE(log.contains("The install helper refused INSTALL "));
    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_EQ(installer.failure.code, UpdateManager::UpdateFailure::Code::PackageRefused);
    EXPECT_TRUE(installer.failure.refusesInstaller());
    EXPECT_EQ(installer.failure.text.rfind("the install helper refused the installer \"" + file + "\" and it was "
                                           "deleted: refused package ",
                                           0),
              0u)
        << installer.failure.text;
    EXPECT_FALSE(installer.handedToUser.load());
    EXPECT_TRUE(journal.opened().empty()) << "nothing is opened for the user";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file + ".confirm"));
    EXPECT_EQ(ListTree(root()), std::vector<std::string>{});
    EXPECT_EQ(ListTree(volumes()), std::vector<std::string>{});
}

// A helper that fails for a reason of its own (here: its root folder may be changed by others) is no
// refusal of the package: the checked installer is handed to the user, as a failed silent install is.
TEST_F(InstallThroughHelper, HelperFailingForItsOwnReasonHandsTheInstallerToTheUser)
{
    const std::string file = imageWithPackage("Setup.dmg", package("Product"));
    Installer installer = silentInstaller(file);
    fs::create_directories(root());
    fs::permissions(root(), fs::all_all);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_EQ(installer.failure.code, UpdateManager::UpdateFailure::Code::HandedToUser);
    EXPECT_TRUE(installer.handedToUser.load());
    EXPECT_EQ(journal.opened(), std::vector<std::string>{installer.handedToUserPath});
}

// In a download folder that other users can write, the helper gets the private copy that was verified.
TEST_F(InstallThroughHelper, SilentComponentInstallSendsTheVerifiedDownload)
{
    fs::permissions(downloads(), fs::all_all);
    const std::string file = downloads() + "/Plugin.pkg";
    std::ofstream(file, std::ios::binary) << package("Plugin");
    Installer installer = silentInstaller(downloads() + "/unused.dmg");
    InstallerComponent component;
    component.identifier = "plugin";
    component.localFile = file;
    component.checksum = Md5Of(readWholeFile(file));
    component.state = 8;
    installer.components = {component};
    installer.selectedComponent = "plugin";

    UpdateManager::InstallComponents(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_EQ(installer.components[0].state, 11);
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_TRUE(IsVerifiedCopy(commands()[0], "INSTALL ", "Plugin.pkg")) << commands()[0];
    EXPECT_TRUE(fs::exists(root() + "/Applications/Plugin.app/Contents/Info.plist"));
}

TEST_F(InstallThroughHelper, UninstallRunsTheUninstallerThroughTheHelper)
{
    const std::string marker = temp.file("uninstalled");
    const std::string script = temp.write("Uninstall Product", "#!/bin/sh\ntouch '" + marker + "'\n");
    fs::permissions(script, fs::owner_all);
    const std::string failing = temp.write("Failing Uninstaller", "#!/bin/sh\nexit 3\n");
    fs::permissions(failing, fs::owner_all);

    Installer plain;
    plain.uninstallerPath = script;
    plain.status = ProductStatus::UninstallInProgress;
    UpdateManager::Uninstall(plain);
    EXPECT_EQ(plain.status.load(), ProductStatus::UninstallComplete);
    EXPECT_TRUE(fs::exists(marker));

    Installer quoted;
    quoted.uninstallerPath = "\"" + script + "\"";
    quoted.silent = true;
    quoted.status = ProductStatus::UninstallInProgress;
    UpdateManager::Uninstall(quoted);
    EXPECT_EQ(quoted.status.load(), ProductStatus::UninstallComplete);
    EXPECT_TRUE(log.contains("Open silent uninstaller \"" + script + "\""));

    Installer failed;
    failed.uninstallerPath = failing;
    failed.status = ProductStatus::UninstallInProgress;
    UpdateManager::Uninstall(failed);
    EXPECT_EQ(failed.status.load(), ProductStatus::UninstallInProgress);

    EXPECT_EQ(commands(), (std::vector<std::string>{"UNINSTA \"" + script + "\"", "UNINSTA \"" + script + "\"",
                                                    "UNINSTA \"" + failing + "\""}));
}

TEST_F(InstallThroughHelper, PushAsksTheHelperForTheMissingProductFolder)
{
    ASSERT_FALSE(fs::exists(productFolder()));
    Installer installer;
    installer.status = ProductStatus::InstallerAvailable;

    auto& thread = CSingleton<UpdateManager::InstallThread>::getInstance();
    EXPECT_TRUE(thread.Push(&installer));

    EXPECT_TRUE(fs::is_directory(productFolder()));
    EXPECT_FALSE(log.contains("Failed to create folder "));
    EXPECT_EQ(commands(), std::vector<std::string>{"CREAKVT"});
    while (!thread.HasFinished())
        std::this_thread::yield();
    EXPECT_EQ(thread.PopFinished(), &installer);
}

// The stand-in disk-image service whose attach step, once the image is attached, blocks while `during` acts
// on the mount folder (as another user would, between the attach and what the install does next).
class StallingDiskImages : public Platform::DiskImageService
{
public:
    std::string volumesRoot() override { return real->volumesRoot(); }
    std::string attachToolPath() override { return real->attachToolPath(); }
    int attach(const std::string& image, const std::string& mountPoint) override
    {
        const int status = real->attach(image, mountPoint);
        if (status == 0 && during)
            during(mountPoint);
        return status;
    }
    std::string detachToolPath() override { return real->detachToolPath(); }
    int detach(const std::string& mountPoint) override { return real->detach(mountPoint); }

    std::function<void(const std::string& mountPoint)> during;

private:
    std::unique_ptr<Platform::DiskImageService> real = Platform::DiskImageService::createDefault();
};

// Writes `bytes` to a new file `path`; true when it could.
bool WriteNew(const std::string& path, const std::string& bytes)
{
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (out >= 0)
        ::close(out);
    return written;
}

// How far another user gets at the mount folder: the mount folder swapped for one of its own, the package
// replaced, or the package rewritten in place, each with the attacker's package.
struct Attack
{
    bool swappedFolder = false;
    bool replacedPackage = false;
    bool rewrotePackage = false;
};

void AttackMountFolder(const std::string& mountPoint, const std::string& evil, Attack& result)
{
    const std::string package = mountPoint + "/Product.pkg";
    result.swappedFolder = ::rename(mountPoint.c_str(), (mountPoint + ".away").c_str()) == 0
                           && ::mkdir(mountPoint.c_str(), 0755) == 0 && WriteNew(package, evil);
    result.replacedPackage = !result.swappedFolder && ::unlink(package.c_str()) == 0 && WriteNew(package, evil);
    if (result.swappedFolder || result.replacedPackage)
        return;
    const int out = ::open(package.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    result.rewrotePackage = out >= 0 && ::write(out, evil.data(), evil.size()) == static_cast<ssize_t>(evil.size());
    if (out >= 0)
        ::close(out);
}

struct RaceCase
{
    const char* name;
    // What the administrator leaves open to others once the image is attached, given the mount point.
    std::function<void(const std::string& mountPoint)> expose;
    Attack expected; // how far the attacker gets
};

class InstallImageRace : public InstallThroughHelper, public ::testing::WithParamInterface<RaceCase>
{
protected:
    StallingDiskImages images;
    Platform::ScopedService<Platform::DiskImageService> imagesScope{images};
};

// The package of a verified image is either installed with the bytes that were checked or refused; what
// another user put in the mount folder while the attach step was blocked is never installed.
TEST_P(InstallImageRace, InstallsTheCheckedPackageOrRefusesNeverTheSwappedOne)
{
    const std::string file = imageWithPackage("Setup.dmg", package("Product"));
    const std::string evil = package("Evil");
    openToEveryone(temp.path().string());
    Attack attack;
    images.during = [&](const std::string& mountPoint) {
        GetParam().expose(mountPoint);
        ChildResult result = runUnprivileged([&] {
            Attack reached;
            AttackMountFolder(mountPoint, evil, reached);
            EXPECT_EQ(reached.swappedFolder, GetParam().expected.swappedFolder);
            EXPECT_EQ(reached.replacedPackage, GetParam().expected.replacedPackage);
            EXPECT_EQ(reached.rewrotePackage, GetParam().expected.rewrotePackage);
        });
        EXPECT_TRUE(unprivilegedRunPassed(result));
        attack = GetParam().expected;
    };
    Installer installer = silentInstaller(file);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_FALSE(fs::exists(root() + "/Applications/Evil.app")) << "the swapped package is never installed";
    const bool attacked = attack.swappedFolder || attack.replacedPackage || attack.rewrotePackage;
    if (!attacked)
    {
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete) << installer.errorText;
        EXPECT_TRUE(fs::exists(root() + "/Applications/Product.app/Contents/Info.plist"));
        return;
    }
    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_TRUE(log.contains("Refusing to install from the disk image: "));
    EXPECT_TRUE(installer.handedToUser.load()) << "the checked image, not the package, is given to the user";
    EXPECT_EQ(readWholeFile(installer.handedToUserPath), readWholeFile(file));
    EXPECT_EQ(commands(), std::vector<std::string>{}) << "nothing was sent to the helper";
    EXPECT_EQ(ListTree(root()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallImageRace,
    ::testing::Values(
        RaceCase{"NothingLeftOpen", [](const std::string&) {}, Attack{}},
        RaceCase{"VolumesFolderOpenedToOthers",
                 [](const std::string& mountPoint) {
                     fs::permissions(fs::path(mountPoint).parent_path(), fs::all_all);
                 },
                 Attack{true, false, false}},
        RaceCase{"MountFolderWritableByOthers",
                 [](const std::string& mountPoint) { fs::permissions(mountPoint, fs::all_all); },
                 Attack{false, true, false}},
        RaceCase{"PackageWritableByOthers",
                 [](const std::string& mountPoint) {
                     fs::permissions(mountPoint + "/Product.pkg", fs::perms(0666));
                 },
                 Attack{false, false, true}}),
    [](const ::testing::TestParamInfo<RaceCase>& p) { return std::string(p.param.name); });

// The package in the mount folder is replaced after the updater checked it and before the helper reads
// it: the helper is given the private copy, so the checked package is what it installs.
TEST_F(InstallThroughHelper, APackageReplacedInTheMountFolderAfterTheCheckIsNotWhatIsInstalled)
{
    StallingDiskImages images;
    const Platform::ScopedService<Platform::DiskImageService> imagesScope(images);
    std::string mounted;
    images.during = [&](const std::string& mountPoint) { mounted = mountPoint; };
    bool replaced = false;
    xpc.beforeSend = [&](const std::string& request) {
        if (request.rfind("INSTALL ", 0) != 0 || std::exchange(replaced, true))
            return;
        ASSERT_FALSE(mounted.empty());
        fs::remove(mounted + "/Product.pkg");
        std::ofstream(mounted + "/Product.pkg", std::ios::binary) << package("Evil");
    };
    Installer installer = silentInstaller(imageWithPackage("Setup.dmg", package("Product")));

    UpdateManager::InstallSingleFile(installer);

    EXPECT_TRUE(replaced) << "the install command was sent";
    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete) << installer.errorText;
    EXPECT_TRUE(fs::exists(root() + "/Applications/Product.app/Contents/Info.plist"));
    EXPECT_FALSE(fs::exists(root() + "/Applications/Evil.app"));
}

// The helper itself installs only a package that nobody but the user who asks (or the administrator) can
// have swapped or changed: it opens the package once, checks the file and its folder, and installs its own
// copy. Here the user who asks is the administrator, and the package's owner "nobody" is another user.
struct HelperPackageCase
{
    const char* name;
    std::function<void(const std::string& folder, const std::string& package)> expose;
    bool installed;
};

class HelperPackage : public InstallThroughHelper, public ::testing::WithParamInterface<HelperPackageCase>
{
};

TEST_P(HelperPackage, IsInstalledOnlyWhenNobodyElseCanHaveChangedIt)
{
    const std::string folder = CreatedFolder(temp.file("packages"));
    const std::string package = folder + "/Product.pkg";
    std::ofstream(package, std::ios::binary) << InstallThroughHelper::package("Product");
    GetParam().expose(folder, package);

    const bool installed = UpdateManager::SendHelperCommand("INSTALL  COMMAND \"" + package + "\"");

    EXPECT_EQ(installed, GetParam().installed);
    EXPECT_EQ(fs::exists(root() + "/Applications/Product.app/Contents/Info.plist"), GetParam().installed);
}

const auto chownToNobody = [](const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
};

INSTANTIATE_TEST_SUITE_P(
    Cases, HelperPackage,
    ::testing::Values(
        HelperPackageCase{"Private", [](const std::string&, const std::string&) {}, true},
        HelperPackageCase{"FolderWritableByOthers",
                          [](const std::string& folder, const std::string&) { fs::permissions(folder, fs::all_all); },
                          false},
        HelperPackageCase{"FolderStickyButWritableByOthers",
                          [](const std::string& folder, const std::string&) {
                              ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
                          },
                          false},
        HelperPackageCase{"FolderOfAnotherUser",
                          [](const std::string& folder, const std::string&) { chownToNobody(folder); }, false},
        HelperPackageCase{"PackageWritableByOthers",
                          [](const std::string&, const std::string& package) {
                              fs::permissions(package, fs::perms(0666));
                          },
                          false},
        HelperPackageCase{"PackageOfAnotherUser",
                          [](const std::string&, const std::string& package) { chownToNobody(package); }, false},
        HelperPackageCase{"Link",
                          [](const std::string& folder, const std::string& package) {
                              fs::rename(package, folder + "/real.pkg");
                              fs::create_symlink(folder + "/real.pkg", package);
                          },
                          false},
        HelperPackageCase{"Fifo",
                          [](const std::string&, const std::string& package) {
                              fs::remove(package);
                              ASSERT_EQ(::mkfifo(package.c_str(), 0600), 0);
                          },
                          false}),
    [](const ::testing::TestParamInfo<HelperPackageCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace Corvane::Testing
