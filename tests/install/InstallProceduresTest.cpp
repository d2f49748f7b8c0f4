/*
 * Runs whole installs and an uninstall through InstallSingleFile, InstallComponents and Uninstall,
 * against real files in a temporary download folder. Each test builds an Installer, hands it to
 * one of these calls and then reads the outcome from the same object: its status, its error text
 * and the component states. What happened outside the object is seen through the fixture: the
 * journal of opened files, the log and the volumes folder, which must hold no mounted image
 * afterwards. The install helper is out of reach throughout, so a silent install of a package
 * cannot succeed here.
 */
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/install/InstallProceduresFixture.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/model/ProductStatus.h"

#include <Poco/Zip/Compress.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::Installer;
using UpdateManager::InstallerComponent;
using UpdateManager::ProductStatus;

// A zip needs neither the helper nor the user: it is unpacked into `unpackFolder`, which has to be
// set beforehand, so even a silent install completes here.
TEST_F(InstallProcedures, ZipInstallerIsExtractedAndNothingIsRunOrMounted)
{
    Installer installer = SingleFile(zipDownload("product.zip"), true);
    installer.unpackFolder = folder.file("Applications");

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_EQ(installer.errorText, "");
    // The unpack told its progress, to its end.
    EXPECT_EQ(installer.installProgress.load(), 1.0);
    EXPECT_EQ(ListTree(installer.unpackFolder),
              (std::vector<std::string>{"Product.app/Contents/Info.plist", "Product.app/Contents/MacOS/Product"}));
    EXPECT_TRUE(journal.opened().empty());
    expectNothingMounted();
}

// SingleFile takes the checksum from these same bytes, so the check passes and the failure comes
// from unpacking. That ends in Error, whereas the refusals before it end in InstallError.
TEST_F(InstallProcedures, DamagedZipEndsInErrorWithUnzipFailed)
{
    const std::string file = download("product.zip", "PK\x03\x04 but nothing else");
    Installer installer = SingleFile(file, false);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::Error);
    // rfind with position 0 tests for a prefix; the reason that follows it is not fixed here.
    EXPECT_EQ(installer.errorText.rfind("Unzip failed " + file + ": ", 0), 0u) << installer.errorText;
    // The compared text is the message with an empty reason and its closing newline, so anything
    // longer carries a reason.
    EXPECT_GT(installer.errorText.size(), ("Unzip failed " + file + ": \n").size()) << "with the reason";
    EXPECT_TRUE(log.contains("Unzip failed of installer " + file));
}

TEST_F(InstallProcedures, ChecksumMismatchRunsNothing)
{
    const std::string file = imageDownload("Setup.dmg", {"Product.pkg"});
    Installer installer = SingleFile(file, false);
    // A well-formed checksum of other content, so the comparison fails and not the check for a
    // missing one.
    installer.checksum = Md5Of("other bytes");

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_EQ(installer.errorText, "Checksum failed " + file + "\n");
    EXPECT_TRUE(log.contains("Invalid checksum of installer " + file));
    // The checksum is compared before the image is touched: with the wrong one, not even the mount
    // is begun.
    EXPECT_FALSE(log.contains("Mounting installer."));
    EXPECT_TRUE(journal.opened().empty());
}

TEST_F(InstallProcedures, MissingInstallerFile)
{
    // SingleFile reads the file to compute its checksum, so it is given one that exists, and the
    // path is replaced afterwards.
    Installer installer = SingleFile(download("x", ""), false);
    installer.installerFile = downloads + "/missing.dmg";

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_EQ(installer.errorText, "Install dont exist " + downloads + "/missing.dmg\n");
    EXPECT_TRUE(log.contains("\"" + downloads + "/missing.dmg\" does not exist"));
}

// The journal keeps the path under the mount point although the image is detached by the time it
// is read. The package must therefore be opened while the image is still mounted, and detaching
// comes last.
TEST_F(InstallProcedures, ImageWithPackageOpensThePackageInsideAndDetachesTheImage)
{
    Installer installer = SingleFile(imageDownload("Setup.dmg", {"ReadMe.txt", "Product.pkg"}), false);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_EQ(journal.opened(), std::vector<std::string>{volumes + "/" + mountedPackage()});
    expectNothingMounted();
}

// The same kind of image ends in two ways. A silent install hands the checked image to the user,
// yet still counts as failed; one that the user started reports the failure and opens nothing.
TEST_F(InstallProcedures, ImageWithoutPackage)
{
    {
        SCOPED_TRACE("silent: the checked image is handed to the user, which is no install");
        const std::string file = imageDownload("Silent.dmg", {"ReadMe.txt"});
        Installer installer = SingleFile(file, true);
        UpdateManager::InstallSingleFile(installer);
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
        EXPECT_TRUE(installer.handedToUser.load());
        EXPECT_EQ(journal.opened(), std::vector<std::string>{installer.handedToUserPath});
        expectNothingMounted();
    }
    {
        SCOPED_TRACE("not silent: nothing is run and the install fails");
        Installer installer = SingleFile(imageDownload("Plain.dmg", {"ReadMe.txt"}), false);
        UpdateManager::InstallSingleFile(installer);
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
        // The path in the message is empty because no package was found, hence the space directly
        // before the newline.
        EXPECT_EQ(installer.errorText, "\nInstall failed \n");
        EXPECT_TRUE(log.contains("Error during install of "));
        // The journal is shared by both blocks, so the one entry is that of the silent install
        // above.
        EXPECT_EQ(journal.opened().size(), 1u);
        expectNothingMounted();
    }
}

// For an install that the user started, opening the image counts as the install, so the status is
// InstallComplete. The silent install of a damaged image opens it too but stays InstallError.
TEST_F(InstallProcedures, ImageThatCannotBeMountedIsOpenedForTheUser)
{
    const std::string file = download("Setup.dmg", "not an image");
    Installer installer = SingleFile(file, false);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_TRUE(log.contains("\"" + volumes + "/updatemanager\" has not been mounted. Opening the dmg so that the "
                                              "user can install anyway."));
    EXPECT_EQ(journal.opened(), std::vector<std::string>{file});
    expectNothingMounted();
}

TEST_F(InstallProcedures, TheConfirmFileNamesTheFormOfADownloadWithoutExtension)
{
    // The name has no extension, so without the confirm file below nothing would tell that this is
    // an image to mount.
    const std::string file = imageDownload("download", {"Product.pkg"});
    // The empty "checksum" here does not get in the way of the install; `installer.checksum`, set
    // by SingleFile, holds the checksum of the file.
    folder.write("Corvane/download.confirm", R"({"size": "1", "checksum": "", "extension": ".dmg"})");
    Installer installer = SingleFile(file, false);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_EQ(journal.opened(), std::vector<std::string>{volumes + "/" + mountedPackage()});
}

TEST_F(InstallProcedures, TheNextFreeMountPointIsUsedWhenTheBaseIsTaken)
{
    fs::create_directory(volumes + "/updatemanager");
    Installer installer = SingleFile(imageDownload("Setup.dmg", {"Product.pkg"}), false);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(journal.opened(), std::vector<std::string>{volumes + "/updatemanager-1/Product.pkg"});
    // ListTree reports no empty folders, so this shows that no files remain, and the base folder
    // needs its own check on the next line.
    EXPECT_EQ(ListTree(volumes), std::vector<std::string>{}) << "only the taken base is left";
    EXPECT_TRUE(fs::is_directory(volumes + "/updatemanager"));
}

// A file that is neither a zip nor an image goes to the open tool as it is. The space in the name
// shows that the path arrives as one argument.
TEST_F(InstallProcedures, OtherFilesAreOpenedUnchanged)
{
    const std::string file = download("Product Installer.pkg", "a package");
    Installer installer = SingleFile(file, false);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_EQ(journal.opened(), std::vector<std::string>{file});
    EXPECT_TRUE(log.contains("Run " + file + " "));
}

TEST_F(InstallProcedures, UnverifiedOrLinkedFilesAreNeverHandedToTheHelper)
{
    {
        SCOPED_TRACE("no checksum: refused outright, neither run nor handed to the user");
        const std::string file = download("Unverified.pkg", "a package");
        // The last argument leaves `installer.checksum` empty. The file itself is fine, so the
        // missing checksum is the one thing that can stop it.
        Installer installer = SingleFile(file, true, false);
        UpdateManager::InstallSingleFile(installer);
        EXPECT_TRUE(log.contains("Refusing installer \"" + file + "\": no checksum verifies it"));
        EXPECT_FALSE(log.contains("Open silent installer "));
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
        EXPECT_EQ(installer.errorText, "No checksum for " + file + "\n");
        EXPECT_FALSE(installer.handedToUser.load());
    }
    {
        SCOPED_TRACE("a link in the download folder: refused before anything is read through it");
        const std::string elsewhere = folder.write("elsewhere/Other.pkg", "another package");
        const std::string link = downloads + "/Linked.pkg";
        fs::create_symlink(elsewhere, link);
        // SingleFile reads through the link, so the checksum matches the target. The refusal
        // therefore rests on the link itself and not on the content.
        Installer installer = SingleFile(link, true);
        UpdateManager::InstallSingleFile(installer);
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
        EXPECT_EQ(installer.errorText, "Failed to run installer " + link + " it is a link\n");
        EXPECT_FALSE(log.contains("Open silent installer "));
    }
    // Covers both blocks: unlike a silent install that fails later on, a refusal at this stage
    // does not hand the file to the user either.
    EXPECT_TRUE(journal.opened().empty());
}

// Where other users can write in the download folder, the download is copied when it is checked: one
// swapped for another image while the install runs (here when the disk-image tool starts) is not what is
// mounted, the copy in its private folder is. In a private folder (no other user can write in it or above
// it) the checked download itself is mounted, and no copy is made.
struct CheckedImageCase
{
    const char* name;
    fs::perms folderMode;
    bool copied; // and swapped meanwhile: only another user could, and only where it is copied
};

// GoogleTest finds this by the type's namespace and uses it to print the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const CheckedImageCase& c, std::ostream* out) { *out << c.name; }

class InstallCheckedImage : public InstallProcedures, public ::testing::WithParamInterface<CheckedImageCase>
{
};

TEST_P(InstallCheckedImage, WhatIsMountedIsWhatWasChecked)
{
    const CheckedImageCase& c = GetParam();
    const std::string file = imageDownload("Setup.dmg", {"Product.pkg"});
    // Set after the image is written, and before the install looks at who may write in the folder.
    fs::permissions(downloads, c.folderMode);
    TempFolder hostileContent;
    hostileContent.write("Evil.pkg", "swapped in");
    const std::string hostile = folder.file("hostile.dmg");
    MakeDiskImage(hostileContent.path().string(), hostile);
    const std::string record = folder.file("attached.txt");
    // Empty in the private case, where the script then only records what it was given and passes
    // the call on.
    const std::string swap = c.copied ? "cp '" + hostile + "' '" + file + "'\n" : std::string();
    // The tool is called as "attach <image> -mountpoint <folder>", so $2 is the image. The script
    // writes down that path and the mode of its folder, overwrites the download and then runs the
    // real tool with the same arguments. The swap thus falls after the checksum was compared and
    // before anything is mounted.
    const std::string tool = folder.write(
        "swapping-tool", "#!/bin/sh\nprintf '%s\\n' \"$2\" > '" + record + "'\nstat -c %a \"$(dirname \"$2\")\" >> '"
                             + record + "'\n" + swap + "exec '" + INSTALL_TEST_DISK_IMAGE_TOOL + "' \"$@\"\n");
    // The script needs its execute bit to be started.
    fs::permissions(tool, fs::owner_all);
    // Has to stay in scope until InstallSingleFile returns, as the tool is started from within it.
    ScopedEnv swapping("CORVANE_DISK_IMAGE_TOOL", tool);
    Installer installer = SingleFile(file, false);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    // Had the swapped image been mounted, the package found and opened would be Evil.pkg.
    EXPECT_EQ(journal.opened(), std::vector<std::string>{volumes + "/" + mountedPackage()});
    std::istringstream attached(readWholeFile(record));
    std::string image, mode;
    // The record has two lines: the image path from printf, then the octal folder mode from stat.
    std::getline(attached, image);
    std::getline(attached, mode);
    if (c.copied)
    {
        EXPECT_TRUE(log.contains("Installing a private copy of \"" + file + "\": other users may change it where it "
                                 "lies (" + downloads + " can be written by others)"));
        EXPECT_NE(image, file);
        // The copy keeps the download's file name, extension included; only its folder differs.
        EXPECT_EQ(fs::path(image).filename(), "Setup.dmg");
        EXPECT_EQ(mode, "700") << "the copy lies in a private folder";
        EXPECT_FALSE(fs::exists(fs::path(image).parent_path())) << "and goes with the install";
    }
    else
    {
        EXPECT_EQ(image, file) << "the download itself";
        EXPECT_FALSE(log.contains("Installing a private copy of")) << "no copy was made";
    }
    expectNothingMounted();
}

// all_all is mode 777 and owner_all is 700: the same install with the write permission of others
// as the difference.
INSTANTIATE_TEST_SUITE_P(Folders, InstallCheckedImage,
                         ::testing::Values(CheckedImageCase{"WrittenByOthers", fs::all_all, true},
                                           CheckedImageCase{"Private", fs::owner_all, false}),
                         [](const ::testing::TestParamInfo<CheckedImageCase>& p) {
                             return std::string(p.param.name);
                         });

// `make` puts something other than a regular file at `path` and may use `folder` for anything it
// needs beside it. `reason` is the text that follows the path in both the error and the log line.
struct NotRegularCase
{
    const char* name;
    std::function<void(const std::string& path, const TempFolder& folder)> make;
    std::string reason;
};

class InstallNotRegularInstaller : public InstallProcedures, public ::testing::WithParamInterface<NotRegularCase>
{
};

// Opened once without following a link (and without waiting on a FIFO): only a regular file is installed.
TEST_P(InstallNotRegularInstaller, IsRefusedBeforeAnythingIsRead)
{
    // The name ends in .zip in each case, so judged by the extension alone it would go on to be
    // unpacked.
    const std::string file = downloads + "/Setup.zip";
    GetParam().make(file, folder);
    // The checksum comes from a placeholder, because SingleFile reads its file: opening a FIFO
    // that has no writer would wait, and a folder has no bytes to read. The real path is set on
    // the next line.
    Installer installer = SingleFile(folder.write("placeholder", "x"), true);
    installer.installerFile = file;
    installer.unpackFolder = folder.file("Applications");

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_EQ(installer.errorText, "Failed to run installer " + file + " " + GetParam().reason + "\n");
    EXPECT_TRUE(log.contains("Failed to run installer: \"" + file + "\" " + GetParam().reason));
    // The unpack folder was not made beforehand, so its absence shows that unpacking did not
    // begin.
    EXPECT_FALSE(fs::exists(installer.unpackFolder));
    EXPECT_TRUE(journal.opened().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallNotRegularInstaller,
    ::testing::Values(NotRegularCase{"LinkToAZip",
                                     [](const std::string& path, const TempFolder& folder) {
                                         // The link leads to a well-formed archive, so nothing but
                                         // the link itself is there to be refused.
                                         fs::create_symlink(WriteZip(folder.file("real.zip"), {{"a", "b"}}), path);
                                     },
                                     "it is a link"},
                      NotRegularCase{"Fifo",
                                     [](const std::string& path, const TempFolder&) {
                                         // The fatal assertion returns from this lambda only, so
                                         // the test body goes on after a failure; it also needs
                                         // the lambda to return void.
                                         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                     },
                                     "it is not a regular file"},
                      NotRegularCase{"Folder", [](const std::string& path,
                                                  const TempFolder&) { fs::create_directories(path + "/x"); },
                                     "it is not a regular file"}),
    [](const ::testing::TestParamInfo<NotRegularCase>& p) { return std::string(p.param.name); });

// The checksum matches and the silent install does start, but a path with a double quote in it
// stops before the helper is asked. From there it takes the same way as other failed silent
// installs: the installer is handed to the user and the status is InstallError.
TEST_F(InstallProcedures, SilentInstallOfAPathWithADoubleQuoteSendsNoCommand)
{
    const std::string file = download("Pro\"duct.pkg", "a package");
    Installer installer = SingleFile(file, true);

    UpdateManager::InstallSingleFile(installer);

    EXPECT_TRUE(log.contains("Silent install started (home: "));
    EXPECT_FALSE(log.contains("Need to InstallHelper")) << "the helper was never asked";
    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError) << "handed to the user instead";
    EXPECT_TRUE(installer.handedToUser.load());
    EXPECT_EQ(journal.opened(), std::vector<std::string>{installer.handedToUserPath});
}

// Components.

class InstallComponentProcedures : public InstallProcedures
{
protected:
    // The checksum is left empty when there is no such file, so a test can describe a component
    // whose download is missing or whose path is empty. `state` is passed as the plain number that
    // InstallComponents reads and changes.
    InstallerComponent component(const std::string& identifier, const std::string& file, std::int32_t state) const
    {
        InstallerComponent c;
        c.identifier = identifier;
        c.localFile = file;
        c.url = "https://example.invalid/" + identifier;
        c.checksum = fs::exists(file) ? Md5Of(readWholeFile(file)) : "";
        c.state = state;
        c.latestVersion = "2.0";
        return c;
    }

    // An empty `selected` makes InstallComponents walk the whole list; an identifier limits it to
    // that component. The status starts as InstallInProgress, which lets a test tell an untouched
    // installer from a finished one.
    Installer components(std::vector<InstallerComponent> list, bool silent, const std::string& selected = "")
    {
        Installer installer;
        installer.id = "SKU1";
        installer.type = "soft";
        installer.silent = silent;
        installer.components = std::move(list);
        installer.selectedComponent = selected;
        installer.unpackFolder = folder.file("Applications");
        installer.status = ProductStatus::InstallInProgress;
        return installer;
    }
};

// Of these states, 8 is taken up and ends as 11 once installed, while 1 is passed over and stays
// as it was. The skipped file is no archive at all, so unpacking it would have failed the install.
TEST_F(InstallComponentProcedures, AvailableComponentsAreInstalledAndOthersSkipped)
{
    Installer installer =
        components({component("skipped", download("skipped.zip", "never read"), 1),
                    component("plugin", zipDownload("plugin.zip"), 8),
                    component("docs", imageDownload("docs.dmg", {"Docs.pkg"}), 8)},
                   false);

    UpdateManager::InstallComponents(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_EQ(installer.components[0].state, 1);
    EXPECT_EQ(installer.components[1].state, 11);
    EXPECT_EQ(installer.components[2].state, 11);
    EXPECT_EQ(ListTree(installer.unpackFolder),
              (std::vector<std::string>{"Product.app/Contents/Info.plist", "Product.app/Contents/MacOS/Product"}));
    // The zip leaves no entry here because it was unpacked; only the image's package goes to the
    // open tool.
    EXPECT_EQ(journal.opened(), std::vector<std::string>{volumes + "/" + mountedPackage("Docs.pkg")});
    EXPECT_TRUE(log.contains("Install ok for installer \"" + volumes + "/" + mountedPackage("Docs.pkg") + "\""));
    expectNothingMounted();
}

// Neither state 1 nor state 2 is taken up, and an empty list of work still ends as
// InstallComplete. The second component has no file at all, which does no harm as it is not looked
// at.
TEST_F(InstallComponentProcedures, NothingAvailableMeansNothingRunAndComplete)
{
    Installer installer = components({component("a", download("a.zip", "x"), 1), component("b", "", 2)}, true);
    UpdateManager::InstallComponents(installer);
    EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
    EXPECT_FALSE(log.contains("Run "));
}

// Unlike InstallSingleFile, which hands a silent image without a package to the user, this opens
// nothing. The second component is a good archive in state 8, so it would have reached 11 had the
// loop gone on.
TEST_F(InstallComponentProcedures, ImageWithoutPackageStopsTheLoopAndIsDetached)
{
    const std::string empty = imageDownload("empty.dmg", {"ReadMe.txt"});
    Installer installer = components(
        {component("empty", empty, 8), component("later", zipDownload("later.zip"), 8)}, true);

    UpdateManager::InstallComponents(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    // The path is empty because the search for a package returned an empty string.
    EXPECT_TRUE(log.contains("Cannot find install file \"\""));
    EXPECT_TRUE(log.contains("Failed to run installer: \"" + empty + "\""));
    EXPECT_EQ(installer.components[0].state, 8);
    EXPECT_EQ(installer.components[1].state, 8) << "the loop stopped at the failed component";
    EXPECT_TRUE(journal.opened().empty());
    expectNothingMounted();
}

TEST_F(InstallComponentProcedures, SelectedComponent)
{
    {
        SCOPED_TRACE("installed whatever its state");
        // State 2 would be passed over in a walk through the list, but a component chosen by its
        // identifier is installed all the same.
        Installer installer = components({component("plugin", zipDownload("plugin.zip"), 2)}, false, "plugin");
        UpdateManager::InstallComponents(installer);
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete);
        EXPECT_EQ(installer.components[0].state, 11);
    }
    {
        SCOPED_TRACE("unknown identifier: nothing happens");
        Installer installer = components({component("plugin", zipDownload("plugin2.zip"), 8)}, false, "other");
        UpdateManager::InstallComponents(installer);
        // The status is left as it was on entry, whereas a list with nothing available ends as
        // InstallComplete. A caller that waits for the status to change would see no change here.
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallInProgress);
        EXPECT_EQ(installer.components[0].state, 8);
    }
    {
        SCOPED_TRACE("checksum mismatch");
        InstallerComponent bad = component("plugin", zipDownload("plugin3.zip"), 8);
        // Replaces the good checksum that component() computed, so the archive itself is sound.
        bad.checksum = Md5Of("something else");
        Installer installer = components({bad}, false, "plugin");
        UpdateManager::InstallComponents(installer);
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
        EXPECT_EQ(installer.errorText, "Checksum failed " + bad.localFile + "\n");
        // A mismatch leaves the component's state alone, so it still counts as available; a failed
        // unpack below changes the state to 16.
        EXPECT_EQ(installer.components[0].state, 8);
    }
    {
        SCOPED_TRACE("damaged archive");
        // The checksum is that of the broken bytes and matches, so the failure comes from the
        // unpacking. As with a single file, that gives Error and not InstallError.
        const std::string file = download("broken.zip", "PK broken");
        Installer installer = components({component("broken", file, 8)}, false, "broken");
        UpdateManager::InstallComponents(installer);
        EXPECT_EQ(installer.status.load(), ProductStatus::Error);
        EXPECT_EQ(installer.components[0].state, 16);
        EXPECT_EQ(installer.errorText.rfind("Unzip failed " + file + ": ", 0), 0u) << installer.errorText;
        EXPECT_TRUE(log.contains("Unzip failed for installer " + file));
    }
    {
        SCOPED_TRACE("missing file");
        // component() leaves the checksum empty for this path, yet the error names the missing
        // file: that is what gets reported, not the checksum.
        Installer installer = components({component("gone", downloads + "/gone.zip", 8)}, false, "gone");
        UpdateManager::InstallComponents(installer);
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
        EXPECT_EQ(installer.errorText, "File not existing " + downloads + "/gone.zip\n");
    }
}

// With no helper to reach, the request is logged and the status stays as the caller set it:
// neither success nor failure is reported.
TEST_F(InstallProcedures, UninstallWithoutHelperStaysInProgress)
{
    Installer installer;
    installer.uninstallerPath = "/Applications/Product/Uninstall Product";
    installer.status = ProductStatus::UninstallInProgress;

    UpdateManager::Uninstall(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::UninstallInProgress);
    EXPECT_TRUE(log.contains("Open uninstaller /Applications/Product/Uninstall Product"));
}

} // namespace
} // namespace Corvane::Testing
