// Silent installs and uninstalls through the real stand-in install helper, reached over the stand-in
// message service; every command text the updater sends is recorded on the way.
#include "tests/common/ScopedEnv.h"
#include "tests/common/TestZip.h"
#include "tests/install/InstallTestSupport.h"
#include "tests/ipc/HelperFixture.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/install/InstallThread.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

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

TEST_F(InstallThroughHelper, SilentImageInstallSendsThePackageInsideTheImage)
{
    ScopedEnv home("HOME", temp.file("home dir"));
    Installer installer = silentInstaller(imageWithPackage("Setup.dmg", package("Product")));

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_EQ(installer.errorText, "");
    EXPECT_EQ(commands(), std::vector<std::string>{"INSTALL \"" + temp.file("home dir") + "\"  COMMAND \"" + volumes()
                                                   + "/updatemanager/Product.pkg\""});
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
    EXPECT_TRUE(IsVerifiedCopy(commands()[0], "INSTALL  COMMAND \"", "Product.pkg")) << commands()[0];
    EXPECT_TRUE(fs::exists(root() + "/Applications/Product.app/Contents/Info.plist"));
}

TEST_F(InstallThroughHelper, PackageTheHelperRefusesIsHandedToTheUserAsNoInstall)
{
    const std::string file =
        imageWithPackage("Setup.dmg", ZipBytes({{"../../escaped.txt", "out"}, {"Applications/x", "in"}}));
    Installer installer = silentInstaller(file);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_TRUE(log.contains("Failed to execute INSTALL "));
    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_TRUE(installer.handedToUser.load());
    EXPECT_EQ(installer.errorText, "Handed to the user to install by hand " + installer.handedToUserPath + "\n");
    EXPECT_EQ(journal.opened(), std::vector<std::string>{installer.handedToUserPath});
    EXPECT_EQ(readWholeFile(installer.handedToUserPath), readWholeFile(file));
    EXPECT_EQ(ListTree(root()), std::vector<std::string>{});
    EXPECT_EQ(ListTree(volumes()), std::vector<std::string>{});
}

TEST_F(InstallThroughHelper, SilentComponentInstallSendsTheVerifiedDownload)
{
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

} // namespace
} // namespace Corvane::Testing
