/*
 * Checks how product archives are unpacked, through ExtractArchive with an Installer and through
 * UnpackArchive with a stream and explicit limits. Archives are built in temporary folders, either
 * by a real packer or entry by entry with TestZip, so that headers can be made to disagree with
 * the data. The refusal tests share one shape: prepare the destination, list the tree, run the
 * extraction, then require the same tree and a matching log line or fault. A refusal has to come
 * before the first write, so a harmless entry often precedes the bad one. Two further tests cover
 * archives that pass those checks and fail while being unpacked.
 */
#include "tests/common/LogCapture.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/archive/ArchiveUnpacker.h"
#include "updatemanager/src/install/ArchiveExtractor.h"

#include <Poco/Zip/Compress.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <tuple>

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
    // The second argument tells Poco that the stream can seek, so sizes and checksums can be
    // written back into the local headers once an entry's data is known.
    Poco::Zip::Compress compress(out, true);
    compress.addRecursive(Poco::Path(content.path().string()).makeDirectory());
    // Closing writes the central directory, without which the file is no readable ZIP. The stream
    // itself is flushed and closed when the function returns, before a caller opens the archive.
    compress.close();
    return archive;
}

// Kept in byte order, with capitals before small letters, because it is compared with ListTree's
// result as it stands. Folders are not named in it.
const std::vector<std::string> productTree = {"Product.app/Contents/Info.plist", "Product.app/Contents/MacOS/Product",
                                              "readme.txt"};

// With no unpack folder set, the destination is the folder that holds the archive. The archive
// therefore appears in the listing too, and the expected names are sorted again after it is added.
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

// Neither Applications nor Corvane exists beforehand, so more than one level of folders has to be
// made.
TEST(InstallExtractArchive, ExtractsIntoTheUnpackFolderCreatingIt)
{
    TempFolder folder;
    const std::string archive = WriteProductZip(folder, "product.zip");
    Installer installer;
    installer.unpackFolder = folder.file("Applications/Corvane");
    EXPECT_TRUE(UpdateManager::ExtractArchive(installer, archive));
    EXPECT_EQ(ListTree(installer.unpackFolder), productTree);
}

// A missing file is told apart from a refused one by the log: both give false, but here nothing
// may be logged.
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
    // The third field marks a link and the second is then its target, read from the link's own
    // folder: "../target.txt" from a/b and "a/./target.txt" from the top both lead to
    // a/target.txt.
    const std::string archive =
        WriteZip(folder.file("links.zip"),
                 {{"a/target.txt", "t"}, {"a/b/up", "../target.txt", true}, {"here", "a/./target.txt", true}});
    Installer installer;
    installer.unpackFolder = folder.file("out");
    EXPECT_TRUE(UpdateManager::ExtractArchive(installer, archive));
    EXPECT_EQ(ListTree(installer.unpackFolder), (std::vector<std::string>{"a/b/up", "a/target.txt", "here"}));
}

TEST(InstallExtractArchive, LinksOfAFrameworkAreAccepted)
{
    TempFolder folder;
    TestZip zip;
    zip.file("Kit.framework/Versions/A/Resources/Info.plist", "<plist/>");
    zip.file("Kit.framework/Versions/A/lib/libx.so", "library");
    zip.link("Kit.framework/Versions/Current", "A");
    zip.link("Kit.framework/Resources", "Versions/Current/Resources");
    zip.link("Kit.framework/Versions/A/bin/libx", "../lib/libx.so");
    // Read from Versions/A/bin, this goes up to Versions/A and back into bin, so the link leads to
    // its own folder. Dots in a target are no reason to refuse it as long as the path stays
    // inside.
    zip.link("Kit.framework/Versions/A/bin/self", "./../bin/.");
    const std::string archive = folder.write("kit.zip", zip.bytes());
    Installer installer;
    installer.unpackFolder = folder.file("out");

    // An ASSERT, because read_symlink below throws when the link is not there.
    ASSERT_TRUE(UpdateManager::ExtractArchive(installer, archive));

    const std::string kit = installer.unpackFolder + "/Kit.framework/";
    // The target must be stored word for word as the archive gives it, not resolved or made
    // absolute.
    EXPECT_EQ(fs::read_symlink(kit + "Resources").string(), "Versions/Current/Resources");
    EXPECT_EQ(readWholeFile(kit + "Resources/Info.plist"), "<plist/>");
    EXPECT_EQ(readWholeFile(kit + "Versions/A/bin/libx"), "library");
    // Passes through three links in one path: Current leads to A, self back to bin, and libx to
    // ../lib/libx.so.
    EXPECT_EQ(readWholeFile(kit + "Versions/Current/bin/self/libx"), "library");
}

// An archive given as a list of entries, or crafted byte by byte (`crafted`, when set), words of the reason
// it is refused for (when given), and the start of the line that refuses it.
struct HostileCase
{
    const char* name;
    std::vector<ZipEntry> archive;
    // Held as a function and called in the test body, so the archives of many mebibytes are not
    // built while the cases are being registered.
    std::function<std::string()> crafted = {};
    std::string reason = "";
    std::string refusal = "Refused entry ";
};

// GoogleTest finds this overload by the argument's type and prints the case's name in messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class InstallHostileArchive : public ::testing::TestWithParam<HostileCase>
{
};

// Each case must fail as a whole: no file beside the archive, no destination folder, and the
// reason given both to the caller and in the log.
TEST_P(InstallHostileArchive, IsRefusedWholeAndWritesNothingAnywhere)
{
    LogCapture log({"install"});
    TempFolder outer;
    const HostileCase& c = GetParam();
    const std::string archive =
        c.crafted ? outer.write("hostile.zip", c.crafted()) : WriteZip(outer.file("hostile.zip"), c.archive);
    Installer installer;
    // Three levels that do not exist yet, so making even the topmost parent too early would be
    // noticed.
    installer.unpackFolder = outer.file("deep/er/out");
    std::string failure;

    EXPECT_FALSE(UpdateManager::ExtractArchive(installer, archive, archive, failure));

    EXPECT_EQ(ListTree(outer.path().string()), std::vector<std::string>{"hostile.zip"});
    // The listings compared in these tests name files and links, not folders, so a folder left
    // behind empty needs a check of its own.
    EXPECT_FALSE(fs::exists(outer.file("deep"))) << "refused before even the destination is made";
    EXPECT_TRUE(log.contains(c.refusal)) << c.name;
    EXPECT_NE(failure.find("was refused: "), std::string::npos) << failure;
    EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    EXPECT_TRUE(log.contains(c.reason)) << c.name;
}

// Archive bombs: one entry of 20 MiB of zeros deflated to a few KiB, far beyond 200 times; many entries
// each small enough to expand freely, that together unpack to more than 200 times the archive (and more
// than the 64 MiB that any archive may unpack to).
std::string EntryBomb()
{
    TestZip zip;
    // A harmless entry comes first: an extractor that judged entries one at a time while writing
    // would leave it on disk before reaching the bomb.
    zip.file("first.txt", "f");
    zip.deflatedFile("bomb.bin", std::string(20 * 1024 * 1024, '\0'));
    return zip.bytes();
}

// Each entry of exactly 1 MiB stays at the size up to which the ratio is not applied to it.
// Together they make 104857600 bytes, over the 67108864 that any archive may reach, and deflated
// zeros are so small that 200 times the archive is less still.
std::string ArchiveBomb()
{
    TestZip zip;
    zip.file("first.txt", "f");
    for (int i = 0; i < 100; ++i)
        zip.deflatedFile("bomb/" + std::to_string(i), std::string(1024 * 1024, '\0'));
    return zip.bytes();
}

// The content is plain text; the entry only claims to be encrypted, and that claim has to be
// enough for the refusal.
std::string EncryptedEntry()
{
    TestZip zip;
    zip.file("first.txt", "f");
    zip.encryptedFile("secret.txt", "ciphertext, as far as the flag says");
    return zip.bytes();
}

// The end record marks a ZIP64 archive (0xFFFF entries, or a directory at 0xFFFFFFFF) with no ZIP64 record
// to give the true values: the count of entries cannot be checked.
std::string Zip64MarkWithoutRecord(bool count, bool offset)
{
    TestZip zip;
    zip.file("first.txt", "f");
    zip.file("second.txt", "s");
    zip.markZip64WithoutRecord(count, offset);
    return zip.bytes();
}

// Fields go by position: name, entries, builder, reason, start of the log line. An entry's fourth
// field is its Unix mode with the file type, such as 010000 for a fifo. "a/../../escaped.txt"
// enters a, returns to the top and then leaves. In EntryBelowALinkOfTheArchive, a leads to ".", so
// a/a/a/a/b really lands at the top as b: its four steps up look harmless from four folders deep
// but climb out from there.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallHostileArchive,
    ::testing::Values(
        HostileCase{"DotDot", {{"fine.txt", "f"}, {"../escaped.txt", "e"}}},
        HostileCase{"DotDotDeep", {{"a/../../escaped.txt", "e"}}},
        HostileCase{"Absolute", {{"fine.txt", "f"}, {"/tmp/escaped-absolute.txt", "e"}}},
        HostileCase{"Backslash", {{"..\\escaped.txt", "e"}}},
        HostileCase{"Drive", {{"C:escaped.txt", "e"}}},
        HostileCase{"AbsoluteLink", {{"fine.txt", "f"}, {"passwd", "/etc/passwd", true}}},
        HostileCase{"ClimbingLink", {{"a/b/link", "../../../outside", true}}},
        HostileCase{"CharacterDevice", {{"fine.txt", "f"}, {"tty", "", false, 020666}}},
        HostileCase{"BlockDevice", {{"disk", "", false, 060660}}},
        HostileCase{"Fifo", {{"fine.txt", "f"}, {"pipe", "", false, 010644}}},
        HostileCase{"Socket", {{"socket", "", false, 0140755}}},
        // Each link stays inside on its own words; followed through the archive's other links they leave.
        HostileCase{"EntryBelowALinkOfTheArchive", {{"a", ".", true}, {"a/a/a/a/b", "../../../../outside", true}}},
        HostileCase{"LinkThroughALinkOfTheArchive", {{"a", ".", true}, {"b", "a/a/../outside", true}}},
        HostileCase{"FileBelowAFileOfTheArchive", {{"a", "f"}, {"a/b", "g"}}},
        HostileCase{"LinkLongerThanAPath", {{"long", std::string(5000, 'x'), true}}},
        // Checked as written, this target stays inside; the system would cut it short at its zero byte and
        // make a link to the destination's parent.
        HostileCase{"LinkWithAZeroByte", {{"fine.txt", "f"}, {"up", std::string("..\0/x", 5), true}}},
        HostileCase{"NameWithAZeroByte", {{"fine.txt", "f"}, {std::string("a\0b", 3), "x"}}},
        // Inside now, but outside once a later install makes q/a a link to "..".
        HostileCase{"LinkClimbingAfterANamedElement", {{"fine.txt", "f"}, {"p", "q/a/../outside", true}}},
        // On a file system that ignores case one would replace the other.
        HostileCase{"NamesDifferingInCase", {{"README", "r"}, {"Readme", "R"}}, {}, "differs only in case"},
        HostileCase{"FoldersDifferingInCase", {{"App/run", "r"}, {"app/lib", "l"}}, {}, "differs only in case"},
        HostileCase{"FileAndFolderOfOneName",
                    {{"fine.txt", "f"}, {"a", "file"}, {"a/", "", false, 040755}},
                    {},
                    "lands at the place of"},
        HostileCase{"OnePlaceTwice", {{"fine.txt", "f"}, {"a", "1"}, {"./a", "2"}}, {}, "lands at the place of"},
        HostileCase{"EncryptedEntry", {}, EncryptedEntry, "it is encrypted"},
        HostileCase{"EntryBomb", {}, EntryBomb, "more than 200 times as many"},
        HostileCase{"ArchiveBomb", {}, ArchiveBomb, "(200 times as many, or 67108864)"},
        HostileCase{"Zip64CountNotItsEntries", {}, [] {
                        // 70000 is more than the 65535 that the end record's 16-bit count can
                        // hold, while the directory has a single entry. The fault lies in the
                        // archive as a whole, so the log line names the archive and not an entry.
                        TestZip zip;
                        zip.file("first.txt", "f");
                        zip.announceEntries(70000);
                        return zip.bytes();
                    },
                    "its directory does not match its entries", "Refused archive "},
        HostileCase{"Zip64CountWithoutItsRecord", {}, [] { return Zip64MarkWithoutRecord(true, false); },
                    "ZIP64 end record", "Refused archive "},
        HostileCase{"Zip64OffsetWithoutItsRecord", {}, [] { return Zip64MarkWithoutRecord(false, true); },
                    "ZIP64 end record", "Refused archive "}),
    [](const ::testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

// Unpacked by an unprivileged user into a folder of its own, where permission bits are enforced: a folder
// closed to writing is filled before it closes. No entry is installed with a write bit for group or others,
// setuid, setgid or sticky (a 01777 folder becomes 0755); the owner's bits and everyone's read and execute
// bits are kept.
TEST(InstallExtractArchive, MasksWriteBitsOfOthersAndSpecialBitsAndKeepsLinks)
{
    TempFolder folder;
    TestZip zip;
    zip.file("Product.app/Contents/MacOS/Product", "binary", 0100755);
    // Of 06755 the setuid and setgid bits go and 0755 stays. Likewise 0666 becomes 0644 and 0775
    // becomes 0755.
    zip.file("Product.app/Contents/MacOS/helper", "setuid binary", 0106755);
    zip.file("Product.app/Contents/private.key", "key", 0100600);
    // With no permission bits given, the file is expected to get 0644 instead of ending up
    // unreadable for its owner.
    zip.file("Product.app/Contents/plain", "no bits given", 0100000);
    zip.file("Product.app/Contents/everyone.txt", "anyone may change me", 0100666);
    zip.file("Product.app/Contents/group.sh", "the group may change me", 0100775);
    zip.folder("Product.app/Contents/Shared/", 041777);
    zip.folder("Product.app/Contents/Open/", 040777);
    // The folder's entry precedes the file inside it. Were 0500 applied as soon as the entry is
    // read, the file could no longer be created by an unprivileged owner, so the mode has to wait
    // until the contents are written.
    zip.folder("Product.app/Contents/Closed/", 040500);
    zip.file("Product.app/Contents/Closed/inside", "written before the folder closes", 0100444);
    zip.link("Product.app/Contents/Current", "MacOS");
    // Reaches the binary through another link of the same archive: Current leads to MacOS, so this
    // ends at MacOS/Product, still inside.
    zip.link("Product.app/Contents/Run", "Current/Product");
    const std::string archive = folder.write("product.zip", zip.bytes());
    Installer installer;
    installer.unpackFolder = CreatedFolder(folder.file("Applications"));
    // Giving a folder to another user takes root's rights, so this test has to be started with
    // them. The destination must belong to the user who unpacks, or the run below could not write
    // there.
    ASSERT_EQ(::chown(installer.unpackFolder.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
    openToEveryone(folder.path().string());

    // Root would pass over permission bits, so the extraction itself runs unprivileged; the
    // results are examined afterwards with the test's own rights.
    ASSERT_TRUE(unprivilegedRunPassed(
        runUnprivileged([&] { EXPECT_TRUE(UpdateManager::ExtractArchive(installer, archive)); })));

    const std::string contents = installer.unpackFolder + "/Product.app/Contents/";
    const std::vector<std::pair<std::string, unsigned>> modes = {
        {"MacOS/Product", 0100755}, {"MacOS/helper", 0100755}, {"private.key", 0100600},
        {"plain", 0100644},         {"everyone.txt", 0100644}, {"group.sh", 0100755},
        {"Shared", 040755},         {"Open", 040755},          {"Closed", 040500},
        {"Closed/inside", 0100444}};
    for (const auto& [name, mode] : modes)
    {
        // lstat looks at the entry itself and does not follow a link, and the file type is
        // compared along with the twelve permission and special bits. A link or a leftover setuid
        // bit in one of these places would therefore show.
        struct stat info{};
        ASSERT_EQ(::lstat((contents + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & (S_IFMT | 07777), mode) << name;
        EXPECT_EQ(info.st_uid, unprivilegedUid()) << name;
    }
    EXPECT_EQ(fs::read_symlink(contents + "Current").string(), "MacOS");
    EXPECT_EQ(fs::read_symlink(contents + "Run").string(), "Current/Product");
    EXPECT_EQ(readWholeFile(contents + "Run"), "binary");
}

// An unprivileged user whose destination, or a folder there that the archive writes in, it cannot write:
// the archive is refused with the folder named, before anything is written.
struct UnwritableCase
{
    const char* name;
    std::function<void(const std::string& destination)> prepare; // the destination exists, nobody's, 0755
    std::string folder;                                          // named in the reason
};

void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }

class InstallUnwritableDestination : public ::testing::TestWithParam<UnwritableCase>
{
};

TEST_P(InstallUnwritableDestination, IsRefusedBeforeAnythingIsWritten)
{
    TempFolder outer;
    const std::string archive =
        WriteZip(outer.file("product.zip"), {{"first.txt", "f"}, {"Product.app/Contents/x", "x"}});
    const std::string destination = CreatedFolder(outer.file("Applications"));
    ASSERT_EQ(::chown(destination.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
    // Runs after the change of owner, so that a case can take the folder away again or close it.
    GetParam().prepare(destination);
    openToEveryone(outer.path().string());
    // Listed after the preparation; otherwise the case's own set-up would count as a change.
    const std::vector<std::string> before = ListTree(outer.path().string());
    Installer installer;
    installer.unpackFolder = destination;

    ASSERT_TRUE(unprivilegedRunPassed(runUnprivileged([&] {
        LogCapture log({"install"});
        std::string failure;
        EXPECT_FALSE(UpdateManager::ExtractArchive(installer, archive, archive, failure));
        EXPECT_NE(failure.find("was refused: cannot write in " + GetParam().folder + ": Permission denied"),
                  std::string::npos)
            << failure;
        EXPECT_TRUE(log.contains("Refused entry ")) << failure;
    })));

    EXPECT_EQ(ListTree(outer.path().string()), before);
    // Contents would be made empty at first, and an empty folder does not show in the compared
    // listings.
    EXPECT_FALSE(fs::exists(destination + "/Product.app/Contents"));
}

// Three ways to lack the right to write: the user owns the folder but its write bit is off, the
// folder belongs to root, or the destination is writable and a folder inside it is not. The last
// one must be named with its path below the destination.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallUnwritableDestination,
    ::testing::Values(UnwritableCase{"ItsOwnFolderClosedToWriting",
                                     [](const std::string& destination) {
                                         // Without an add or remove flag the bits are replaced, so
                                         // the mode becomes 0500: the owner can list and enter the
                                         // folder but not create files in it.
                                         fs::permissions(destination, fs::owner_read | fs::owner_exe);
                                     },
                                     "the destination"},
                      UnwritableCase{"FolderOfTheAdministrator",
                                     [](const std::string& destination) {
                                         // A failing ASSERT_EQ returns from this lambda only; the
                                         // test body that called it goes on.
                                         ASSERT_EQ(::chown(destination.c_str(), 0, 0), 0);
                                     },
                                     "the destination"},
                      UnwritableCase{"SubfolderOfTheAdministrator",
                                     [](const std::string& destination) {
                                         // Made after the destination changed hands, so it belongs
                                         // to the user running the test, not to the one who
                                         // unpacks.
                                         CreatedFolder(destination + "/Product.app");
                                     },
                                     "the destination/Product.app"}),
    [](const ::testing::TestParamInfo<UnwritableCase>& p) { return std::string(p.param.name); });

// What the destination already holds is walked without following links: the archive is refused before
// anything is written when one of its folders there is a link or no folder.
struct DestinationCase
{
    const char* name;
    std::function<void(const TempFolder& outer, const std::string& destination)> prepare;
};

class InstallHostileDestination : public ::testing::TestWithParam<DestinationCase>
{
};

// The bad entry is again the second one: the log has to name Product.app/x, and first.txt, which
// could be written without trouble, must not appear.
TEST_P(InstallHostileDestination, IsRefusedBeforeAnythingIsWritten)
{
    LogCapture log({"install"});
    TempFolder outer;
    const std::string destination = outer.file("Applications");
    fs::create_directories(destination);
    fs::create_directories(outer.file("elsewhere"));
    GetParam().prepare(outer, destination);
    const std::string archive = WriteZip(outer.file("product.zip"), {{"first.txt", "f"}, {"Product.app/x", "x"}});
    // Covers the whole outer folder, elsewhere included, so a file written through a link would
    // show up as well as one in the destination.
    const std::vector<std::string> before = ListTree(outer.path().string());
    Installer installer;
    installer.unpackFolder = destination;

    EXPECT_FALSE(UpdateManager::ExtractArchive(installer, archive));

    EXPECT_EQ(ListTree(outer.path().string()), before);
    EXPECT_TRUE(log.contains("Refused entry \"Product.app/x\""));
}

// The three cases differ in where Product.app leads, but the rule does not ask: a link is refused
// even if it stays in the destination, and a file is refused since nothing can be placed below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallHostileDestination,
    ::testing::Values(DestinationCase{"FolderIsALinkOut",
                                      [](const TempFolder& outer, const std::string& destination) {
                                          fs::create_symlink(outer.file("elsewhere"), destination + "/Product.app");
                                      }},
                      DestinationCase{"FolderIsALinkInside",
                                      [](const TempFolder&, const std::string& destination) {
                                          // The link's target is a real folder in the same
                                          // destination, so a check that only looked for paths
                                          // leading out would let this case pass.
                                          fs::create_directories(destination + "/Real.app");
                                          fs::create_symlink("Real.app", destination + "/Product.app");
                                      }},
                      DestinationCase{"FolderIsAFile",
                                      [](const TempFolder& outer, const std::string&) {
                                          outer.write("Applications/Product.app", "a file");
                                      }}),
    [](const ::testing::TestParamInfo<DestinationCase>& p) { return std::string(p.param.name); });

// A link in the place of a file is treated differently from one in the place of a folder: it is
// removed and a regular file takes its place, while a folder link gets the archive refused.
TEST(InstallExtractArchive, LinkOrFileAlreadyInAFilesPlaceIsReplacedNotWrittenThrough)
{
    TempFolder outer;
    const std::string destination = outer.file("Applications");
    const std::string victim = outer.write("elsewhere/victim.txt", "precious");
    fs::create_directories(destination);
    fs::create_symlink(victim, destination + "/readme.txt");
    // The target does not exist. Opening the path for writing in the ordinary way would follow the
    // link and create new.txt outside the destination.
    fs::create_symlink(outer.file("elsewhere/new.txt"), destination + "/dangling.txt");
    outer.write("Applications/old.txt", "old");
    const std::string archive = WriteZip(outer.file("product.zip"),
                                         {{"readme.txt", "new"}, {"dangling.txt", "d"}, {"old.txt", "replaced"}});
    Installer installer;
    installer.unpackFolder = destination;

    ASSERT_TRUE(UpdateManager::ExtractArchive(installer, archive));

    EXPECT_EQ(readWholeFile(victim), "precious");
    EXPECT_FALSE(fs::exists(outer.file("elsewhere/new.txt")));
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"readme.txt", "new"}, {"dangling.txt", "d"}, {"old.txt", "replaced"}})
    {
        // symlink_status does not follow links. Without this check, a file written through a
        // remaining link would read back with the right content and pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination + "/" + name))) << name;
        EXPECT_EQ(readWholeFile(destination + "/" + name), content) << name;
    }
}

// A link whose target passes through a link the destination already holds is followed the way the system
// follows it, and refused before anything is written.
struct ThroughTheDestinationCase
{
    const char* name;
    std::function<void(const TempFolder& outer, const std::string& destination)> prepare;
    // Target of the link entry "zz", which the archive places at the top of the destination.
    std::string target;
};

void PrintTo(const ThroughTheDestinationCase& c, std::ostream* out) { *out << c.name; }

class InstallLinkThroughTheDestination : public ::testing::TestWithParam<ThroughTheDestinationCase>
{
};

// The archive's own words are harmless here; what makes the target leave is a link that was on
// disk before. The check therefore has to look at the destination as well as at the archive.
TEST_P(InstallLinkThroughTheDestination, IsRefusedBeforeAnythingIsWritten)
{
    LogCapture log({"install"});
    TempFolder outer;
    const std::string destination = outer.file("Applications");
    fs::create_directories(destination);
    fs::create_directories(outer.file("elsewhere"));
    GetParam().prepare(outer, destination);
    const std::string archive =
        WriteZip(outer.file("product.zip"), {{"first.txt", "f"}, {"zz", GetParam().target, true}});
    const std::vector<std::string> before = ListTree(outer.path().string());
    Installer installer;
    installer.unpackFolder = destination;

    EXPECT_FALSE(UpdateManager::ExtractArchive(installer, archive));

    EXPECT_EQ(ListTree(outer.path().string()), before);
    // Looks for the link itself. Some targets, such as there/x, do not exist, and a plain exists
    // would then say false even if the link had been made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination + "/zz")));
    EXPECT_TRUE(log.contains("Refused entry \"zz\""));
}

// As text, "here/here/../elsewhere" is here/elsewhere and stays inside. Followed on disk, here
// leads to the destination both times, ".." then goes to its parent, and elsewhere lies outside.
// In the last case a/up starts in a, climbs two levels to the parent of the destination and enters
// elsewhere from there.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallLinkThroughTheDestination,
    ::testing::Values(ThroughTheDestinationCase{"BackThroughALinkToItsOwnFolder",
                                                [](const TempFolder&, const std::string& destination) {
                                                    fs::create_symlink(".", destination + "/here");
                                                },
                                                "here/here/../elsewhere"},
                      ThroughTheDestinationCase{"IntoALinkToAnAbsolutePathOutside",
                                                [](const TempFolder& outer, const std::string& destination) {
                                                    fs::create_symlink(outer.file("elsewhere"),
                                                                       destination + "/there");
                                                },
                                                "there/x"},
                      ThroughTheDestinationCase{"IntoALinkClimbingOut",
                                                [](const TempFolder&, const std::string& destination) {
                                                    fs::create_directories(destination + "/a");
                                                    fs::create_symlink("../../elsewhere", destination + "/a/up");
                                                },
                                                "a/up/x"}),
    [](const ::testing::TestParamInfo<ThroughTheDestinationCase>& p) { return std::string(p.param.name); });

// Archive bombs are refused from what the archive's directory announces, before anything is written.
TEST(InstallExtractArchive, ArchiveAnnouncingMoreThanTheFreeSpaceIsRefused)
{
    LogCapture log({"install"});
    TempFolder outer;
    TestZip zip;
    zip.file("first.txt", "f");
    // The entries carry no data at all, so nothing but the announced sizes can cause the refusal.
    for (int i = 0; i < 1200; ++i) // each announces almost 4 GiB: more than 4 TiB in all
        zip.fileAnnouncing("bomb/" + std::to_string(i), "", 0xFFFFFFF0u);
    const std::string archive = outer.write("bomb.zip", zip.bytes());
    Installer installer;
    installer.unpackFolder = outer.file("out");

    EXPECT_FALSE(UpdateManager::ExtractArchive(installer, archive));

    EXPECT_EQ(ListTree(outer.path().string()), std::vector<std::string>{"bomb.zip"});
    EXPECT_TRUE(log.contains(" bytes"));
    EXPECT_TRUE(log.contains("Refused entry \"bomb/"));
}

// Stands for no limit on bytes, so that the cases using it are decided by the ratio and its
// floors.
constexpr std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max();

struct LimitCase
{
    const char* name;
    UpdateManager::ArchiveLimits limits;
    bool unpacked;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class InstallArchiveLimits : public ::testing::TestWithParam<LimitCase>
{
};

// Calls UnpackArchive directly to pass limits small enough to be met exactly. The archive has
// three entries of 5, 5 and 1 bytes, 11 in all.
TEST_P(InstallArchiveLimits, AreCheckedBeforeWriting)
{
    TempFolder outer;
    const std::string bytes = ZipBytes({{"a.txt", "12345"}, {"b.txt", "67890"}, {"c/d.txt", "1"}});
    std::istringstream in(bytes);
    UpdateManager::ArchiveFault fault;

    EXPECT_EQ(UpdateManager::UnpackArchive(in, outer.file("out"), GetParam().limits, fault), GetParam().unpacked)
        << fault.reason;

    EXPECT_EQ(ListTree(outer.path().string()).size(), GetParam().unpacked ? 3u : 0u);
    // A false result alone could also come from a failure halfway through writing; the refused
    // flag tells that the checks stopped it.
    EXPECT_TRUE(GetParam().unpacked || fault.refused) << "refused before writing";
}

// The limits are inclusive: 3 entries and 11 bytes pass against {3, 11}, while 2 entries or 10
// bytes do not. With a ratio of 0, the fourth number is the size an entry may always have and the
// fifth that of the archive, so 5 and 11 just suffice, 4 stops a.txt and 10 stops the sum.
INSTANTIATE_TEST_SUITE_P(Cases, InstallArchiveLimits,
                         ::testing::Values(LimitCase{"EntriesAtTheLimit", {3, 11}, true},
                                           LimitCase{"OneEntryTooMany", {2, 11}, false},
                                           LimitCase{"OneByteTooMany", {3, 10}, false},
                                           // No expansion allowed: only the floors let the entries through.
                                           LimitCase{"EntriesAtTheRatioFloor", {3, maxBytes, 0, 5, 11}, true},
                                           LimitCase{"EntryPastTheRatioFloor", {3, maxBytes, 0, 4, 11}, false},
                                           LimitCase{"ArchivePastItsRatioFloor", {3, maxBytes, 0, 5, 10}, false}),
                         [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

// An entry expands freely up to 1 MiB; a larger one up to 200 times its stored bytes (deflated zeros expand
// about 1000 times, varied text a few times).
TEST(InstallArchiveLimits, RatioOfAnEntryCountsAboveOneMebibyte)
{
    // A fixed seed gives the same text, and so the same compressed size, on each run.
    std::mt19937 random(5);
    std::string varied(3 * 1024 * 1024, '\0');
    // Sixteen letters carry four bits each, so deflate brings the text to roughly half its size.
    // At 3 MiB it is past the free size but far below 200 times, which shows that size alone does
    // not refuse an entry.
    for (char& byte : varied)
        byte = static_cast<char>('a' + random() % 16);
    // The first two cases sit on either side of the boundary: exactly 1048576 zeros are let
    // through whatever their ratio, and one byte more brings the ratio into play.
    const std::vector<std::tuple<const char*, std::string, bool>> cases = {
        {"ZerosAtTheFloor", std::string(1024 * 1024, '\0'), true},
        {"ZerosPastTheFloor", std::string(1024 * 1024 + 1, '\0'), false},
        {"VariedText", varied, true},
    };
    for (const auto& [name, content, unpacked] : cases)
    {
        TempFolder outer;
        TestZip zip;
        zip.deflatedFile("entry.bin", content);
        std::istringstream in(zip.bytes());
        UpdateManager::ArchiveFault fault;

        EXPECT_EQ(UpdateManager::UnpackArchive(in, outer.file("out"), UpdateManager::ArchiveLimits(), fault), unpacked)
            << name << ": " << fault.reason;

        EXPECT_EQ(ListTree(outer.path().string()).size(), unpacked ? 1u : 0u) << name;
        EXPECT_TRUE(unpacked || fault.reason.find("more than 200 times") != std::string::npos) << fault.reason;
    }
}

// The count that the end record announces is refused before the ZIP reader parses any header.
TEST(InstallArchiveLimits, AnnouncedEntriesAreCheckedBeforeTheDirectoryIsRead)
{
    // 60000 fits the 16-bit count of the end record and exceeds the limit of 1000 set here. Two to
    // the power of 40 needs the 64-bit count of a ZIP64 record and is held against the default
    // limit.
    const std::vector<std::pair<std::uint64_t, UpdateManager::ArchiveLimits>> cases = {
        {60000, {1000, 1000}},        // in the end record itself
        {std::uint64_t{1} << 40, {}}, // in a ZIP64 end record, past the default limit
    };
    for (const auto& [announced, limits] : cases)
    {
        TempFolder outer;
        TestZip zip;
        zip.file("a.txt", "1");
        zip.announceEntries(announced);
        std::istringstream in(zip.bytes());
        UpdateManager::ArchiveFault fault;

        EXPECT_FALSE(UpdateManager::UnpackArchive(in, outer.file("out"), limits, fault)) << announced;

        EXPECT_TRUE(fault.refused) << announced;
        // The directory really holds one entry, so the count is wrong as well as too high. The
        // exact text pins down that the limit is what refuses it, ahead of a comparison with the
        // directory.
        EXPECT_EQ(fault.reason, "it announces " + std::to_string(announced) + " entries, more than "
                                    + std::to_string(limits.maxEntries));
        EXPECT_TRUE(ListTree(outer.path().string()).empty()) << announced;
    }
}

// A header that announces fewer bytes than the entry unpacks to gets past the checks of sizes and ratios;
// writing stops at the announced size, and the entry is not kept. Deflated, it would expand 50 MiB past
// its announced size.
TEST(InstallExtractArchive, EntryUnpackingToMoreThanItAnnouncesIsNotKept)
{
    TestZip stored;
    // Stored data runs past the announced 10 bytes without any decompression, while the second
    // archive does so through the decompressor; both ways of reading need the stop.
    stored.fileAnnouncing("small.txt", std::string(100000, 's'), 10);
    TestZip deflated;
    deflated.deflatedFile("small.txt", std::string(50 * 1024 * 1024, '\0'), 1000);
    for (const TestZip* zip : {&stored, &deflated})
    {
        LogCapture log({"install"});
        TempFolder outer;
        const std::string archive = outer.write("liar.zip", zip->bytes());
        Installer installer;
        installer.unpackFolder = outer.file("out");

        EXPECT_FALSE(UpdateManager::ExtractArchive(installer, archive));

        // The entry passed the checks made beforehand, so writing did begin. What was written up
        // to the announced size has to be removed again.
        EXPECT_EQ(ListTree(installer.unpackFolder), std::vector<std::string>{});
        // The line begins with "Failed to extract" and not "Refused entry", because the fault
        // appears only while the data is being read.
        EXPECT_TRUE(log.contains("Failed to extract \"small.txt\" from \"" + archive
                                 + "\": it unpacks to more than its announced "));
    }
}

TEST(InstallExtractArchive, DamagedArchivesFailWithoutThrowingAndKeepNoIncompleteFile)
{
    LogCapture log({"install"});
    TempFolder folder;
    const std::string good = ZipBytes({{"first.txt", std::string(5000, 'a')}, {"second.txt", "b"}});

    std::string badCrc = good;
    // The local header has 30 fixed bytes and the name first.txt takes 9, so index 139 is 100
    // bytes into the data. XOR with a value other than zero is certain to change the byte,
    // whatever it was.
    badCrc[30 + 9 + 100] ^= 0x55; // a byte inside the first entry's data

    // A ZIP is read from its end. Dropping the last 30 bytes takes away the 22-byte end record and
    // the tail of the directory, and the cut inside the data loses both entirely. Only bad-crc
    // keeps a directory that can be read.
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"garbage", "this is not a zip archive at all"},
        {"empty", ""},
        {"truncated-in-data", good.substr(0, 30 + 9 + 2500)},
        {"truncated-in-directory", good.substr(0, good.size() - 30)},
        {"bad-crc", badCrc},
    };
    for (const auto& [name, bytes] : damaged)
    {
        // A fresh folder for each case, so a file left by one is not blamed on the next.
        TempFolder out;
        const std::string archive = folder.write(name + ".zip", bytes);
        Installer installer;
        installer.unpackFolder = out.path().string();
        // Starts as true so that a call that throws, and so assigns nothing, fails the check for
        // false as well.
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
