#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "updatemanager/src/archive/StagingFolder.h"
#include "updatemanager/src/install/ArchiveExtractor.h"
#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/model/Installer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::ArchiveEntry;
using UpdateManager::ArchiveFault;
using UpdateManager::Installer;

// Every file and link below `folder` with its content or target ("-> target"), folders as "<folder>".
std::map<std::string, std::string> Tree(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder))
        return tree;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
    {
        const std::string relative = it->path().lexically_relative(folder).string();
        if (fs::is_symlink(fs::symlink_status(it->path())))
            tree[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(it->path()))
            tree[relative] = "<folder>";
        else
            tree[relative] = readWholeFile(it->path().string());
    }
    return tree;
}

// The names in `folder` that start with ".staging-".
std::vector<std::string> StagingLeft(const std::string& folder)
{
    std::vector<std::string> left;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
    {
        if (it->path().filename().string().rfind(".staging-", 0) == 0)
            left.push_back(it->path().filename().string());
    }
    return left;
}

ArchiveEntry Entry(const std::string& path, ArchiveEntry::Kind kind = ArchiveEntry::Kind::File)
{
    ArchiveEntry entry;
    entry.name = path;
    entry.kind = kind;
    entry.permissions = kind == ArchiveEntry::Kind::Folder ? 0755 : 0644;
    for (std::size_t start = 0; start <= path.size();)
    {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        entry.elements.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return entry;
}

// A product folder with an older release in it, and the archive of the newer one beside it.
struct Update
{
    TempFolder downloads;
    TempFolder product;
    Installer installer;

    Update()
    {
        installer.unpackFolder = product.path().string();
        product.write("App/a", "old a");
        product.write("App/b", "old b");
        product.write("App/mine", "kept by the user");
    }
    std::string archive(const std::string& bytes) const { return downloads.write("App-2.0.zip", bytes); }
};

// The newer release: stored files, so that a byte of one's content can be damaged in place.
std::string NewRelease()
{
    TestZip zip;
    zip.folder("App/");
    zip.file("App/a", "new a, first of three");
    zip.file("App/b", "new b, the second one");
    zip.file("App/c", "new c, added by 2.0");
    zip.link("App/current", "a");
    return zip.bytes();
}

std::string Damaged(std::string bytes, const std::string& content)
{
    const std::size_t at = bytes.find(content);
    EXPECT_NE(at, std::string::npos);
    bytes[at + content.size() / 2] ^= 0x20;
    return bytes;
}

TEST(StagedUnpackTest, ANewerReleaseReplacesTheOlderFilesKeepsOthersAndLeavesNoStaging)
{
    Update update;
    const std::string archive = update.archive(NewRelease());
    std::vector<double> seen;
    std::mutex seenMutex;
    std::string failure;
    ASSERT_TRUE(UpdateManager::ExtractArchive(update.installer, archive, archive, failure, [&](double done) {
        const std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(done);
    })) << failure;

    const std::map<std::string, std::string> expected{
        {"App", "<folder>"},           {"App/a", "new a, first of three"}, {"App/b", "new b, the second one"},
        {"App/c", "new c, added by 2.0"}, {"App/current", "-> a"},          {"App/mine", "kept by the user"}};
    EXPECT_EQ(Tree(update.product.path().string()), expected);
    EXPECT_TRUE(StagingLeft(update.downloads.path().string()).empty());
    EXPECT_TRUE(StagingLeft(update.product.path().string()).empty());
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i - 1], seen[i]);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

// Whatever stops the unpack after the archive's checks, the product folder keeps the older release as it
// was, and no staging folder is left.
TEST(StagedUnpackTest, AFaultFoundWhileWritingLeavesTheDestinationAsItWas)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    TestZip tooLong;
    tooLong.folder("App/");
    tooLong.file("App/a", "new a, first of three");
    tooLong.fileAnnouncing("App/b", "new b is longer than announced", 5);
    tooLong.file("App/c", "new c");
    const std::vector<Case> cases{
        {"the second file's bytes fail its CRC", Damaged(NewRelease(), "new b, the second one")},
        {"the third file's bytes fail its CRC", Damaged(NewRelease(), "new c, added by 2.0")},
        {"a file holds more than it announces", tooLong.bytes()},
    };
    for (const Case& c : cases)
    {
        Update update;
        const auto before = Tree(update.product.path().string());
        const std::string archive = update.archive(c.bytes);
        std::string failure;
        EXPECT_FALSE(UpdateManager::ExtractArchive(update.installer, archive, archive, failure)) << c.what;
        EXPECT_FALSE(failure.empty()) << c.what;
        EXPECT_EQ(Tree(update.product.path().string()), before) << c.what;
        EXPECT_TRUE(StagingLeft(update.downloads.path().string()).empty()) << c.what;
    }
}

// A commit that fails half-way (here a folder stands where the last file goes) puts back every file it
// had replaced and removes the ones it had added.
TEST(StagedUnpackTest, ACommitThatFailsHalfWayPutsEverythingBack)
{
    TempFolder downloads;
    TempFolder product;
    product.write("App/a", "old a");
    product.write("App/c/inside", "a folder where the archive puts a file");
    const auto before = Tree(product.path().string());

    UpdateManager::StagingFolder staging;
    std::string error;
    ASSERT_TRUE(staging.create(downloads.path().string(), "App.zip", error)) << error;
    fs::create_directories(staging.treePath() + "/App");
    for (const char* name : {"a", "b", "c"})
        std::ofstream(staging.treePath() + "/App/" + name) << "new " << name;
    UpdateManager::DestinationTree destination;
    ASSERT_TRUE(destination.open(product.path().string(), error)) << error;
    ArchiveFault fault;
    EXPECT_FALSE(staging.commit(destination, product.path().string(),
                                {Entry("App", ArchiveEntry::Kind::Folder), Entry("App/a"), Entry("App/b"),
                                 Entry("App/c")},
                                fault));
    EXPECT_EQ(fault.entry, "App/c");
    EXPECT_EQ(Tree(product.path().string()), before);
}

// A staging folder as a killed run leaves it: its tree, what it had put aside, and its journal when the
// commit had begun.
std::string KilledStaging(const std::string& parent, const std::string& name)
{
    const std::string folder = parent + "/" + name;
    fs::create_directories(folder + "/tree");
    ::chmod(folder.c_str(), 0700);
    return folder;
}

void Write(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
}

TEST(StagedUnpackTest, TheNextRunFinishesACommitThatWasCutAndRemovesAnUnfinishedUnpack)
{
    TempFolder downloads;
    TempFolder product;
    // Cut during the commit: App/a is in, App/b put aside but not yet replaced, App/c not moved.
    Write(product.file("App/a"), "new a");
    Write(product.file("App/mine"), "kept");
    const std::string cut = KilledStaging(downloads.path().string(), ".staging-App.zip-cut123");
    Write(cut + "/aside/App/a", "old a");
    Write(cut + "/aside/App/b", "old b");
    Write(cut + "/tree/App/b", "new b");
    Write(cut + "/tree/App/c", "new c");
    std::ofstream(cut + "/commit") << "corvane-staging 1\n" << product.path().string()
                                   << "\nD 0750 App\nE App/a\nE App/b\nE App/c\n";
    // Killed while unpacking: no journal, and its files never reach the product.
    const std::string unpacking = KilledStaging(downloads.path().string(), ".staging-Other.zip-unp456");
    Write(unpacking + "/tree/App/z", "never installed");

    EXPECT_EQ(UpdateManager::RecoverStaging(downloads.path().string()), 2);

    const std::map<std::string, std::string> expected{
        {"App", "<folder>"}, {"App/a", "new a"}, {"App/b", "new b"}, {"App/c", "new c"}, {"App/mine", "kept"}};
    EXPECT_EQ(Tree(product.path().string()), expected);
    struct stat info{};
    ASSERT_EQ(::stat(product.file("App").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_TRUE(StagingLeft(downloads.path().string()).empty());
}

// The inode of the entry at `path` (not followed when a link), or 0.
ino_t Inode(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

mode_t Bits(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The release 2.0 of a product with a top-level folder, a top-level file, and a second top-level folder that
// the destination does not hold yet.
std::string ReleaseWithSeveralTops()
{
    TestZip zip;
    zip.folder("App/", 040750);
    zip.file("App/a", "new a");
    zip.file("App/b", "new b");
    zip.folder("App/lib/", 040555);
    zip.file("App/lib/x", "new x");
    zip.link("App/current", "a");
    zip.file("VERSION", "2.0");
    zip.file("Added/readme", "new in 2.0");
    return zip.bytes();
}

// The product as 1.0 left it, with what its user and the product itself added beside the release's files.
void InstallOlderWithUserFiles(const TempFolder& product)
{
    product.write("App/a", "old a");
    product.write("App/old-only", "in 1.0 only");
    product.write("App/mine", "kept by the user");
    product.write("App/data/cache/blob", "the product's cache");
    fs::create_symlink("mine", product.file("App/my-link"));
    product.write("App/closed/inside", "in a folder closed to writing");
    ::chmod(product.file("App/closed").c_str(), 0500);
    product.write("VERSION", "1.0");
    product.write("Other/untouched", "not the release's");
}

// Each top-level entry of the release that the destination holds is replaced by a whole new one: what the old
// folder held beyond the release stays (the same files, linked), the release's bits apply, the old folder is
// gone with the staging folder, and entries that are not the release's are not touched.
TEST(StagedUnpackTest, EachTopLevelEntryIsReplacedWholeKeepingWhatTheReleaseDoesNotCarry)
{
    Update update;
    TempFolder& product = update.product;
    fs::remove_all(product.file("App"));
    InstallOlderWithUserFiles(product);
    const ino_t oldApp = Inode(product.file("App"));
    const ino_t mine = Inode(product.file("App/mine"));
    const ino_t other = Inode(product.file("Other"));
    const std::string archive = update.archive(ReleaseWithSeveralTops());
    std::string failure;
    ASSERT_TRUE(UpdateManager::ExtractArchive(update.installer, archive, archive, failure)) << failure;

    const std::map<std::string, std::string> expected{
        {"App", "<folder>"}, {"App/a", "new a"}, {"App/b", "new b"}, {"App/lib", "<folder>"}, {"App/lib/x", "new x"},
        {"App/current", "-> a"}, {"App/old-only", "in 1.0 only"}, {"App/mine", "kept by the user"},
        {"App/data", "<folder>"}, {"App/data/cache", "<folder>"}, {"App/data/cache/blob", "the product's cache"},
        {"App/my-link", "-> mine"}, {"App/closed", "<folder>"}, {"App/closed/inside", "in a folder closed to writing"},
        {"VERSION", "2.0"}, {"Added", "<folder>"}, {"Added/readme", "new in 2.0"}, {"Other", "<folder>"},
        {"Other/untouched", "not the release's"}};
    EXPECT_EQ(Tree(product.path().string()), expected);
    EXPECT_NE(Inode(product.file("App")), oldApp) << "the folder is replaced whole, not filled in place";
    EXPECT_EQ(Inode(product.file("App/mine")), mine) << "a file of the user's is linked, not copied";
    EXPECT_EQ(Inode(product.file("Other")), other);
    EXPECT_EQ(Bits(product.file("App")), 0750u);
    EXPECT_EQ(Bits(product.file("App/lib")), 0555u);
    EXPECT_EQ(Bits(product.file("App/closed")), 0500u);
    EXPECT_TRUE(StagingLeft(update.downloads.path().string()).empty());
    EXPECT_TRUE(StagingLeft(product.path().string()).empty());
}

// As a user without the administrator's rights: a file of another user in the old folder (which the system
// allows no hard link to) is carried as a copy, a folder closed to writing is carried and, in the replaced
// folder, removed with it, and a release whose own top folder is closed to writing still replaces the old one.
TEST(StagedUnpackTest, AUserCarriesWhatItCannotLinkAndReplacesFoldersClosedToWriting)
{
    Update update;
    TempFolder& product = update.product;
    fs::remove_all(product.file("App"));
    product.write("App/a", "old a");
    product.write("App/root-owned", "a file of the administrator's");
    product.write("App/closed/inside", "in a folder closed to writing");
    TestZip zip;
    zip.folder("App/", 040555);
    zip.file("App/a", "new a");
    const std::string archive = update.archive(zip.bytes());
    for (const std::string& path : {product.path().string(), product.file("App"), product.file("App/a"),
                                    product.file("App/closed"), product.file("App/closed/inside"),
                                    update.downloads.path().string(), archive})
        ASSERT_EQ(::chown(path.c_str(), unprivilegedUid(), unprivilegedGid()), 0) << path;
    ::chmod(product.file("App/closed").c_str(), 0555);
    openToEveryone(product.file("App/root-owned"));

    EXPECT_TRUE(unprivilegedRunPassed(runUnprivileged([&] {
        std::string failure;
        EXPECT_TRUE(UpdateManager::ExtractArchive(update.installer, archive, archive, failure)) << failure;
    })));

    const std::map<std::string, std::string> expected{
        {"App", "<folder>"}, {"App/a", "new a"}, {"App/root-owned", "a file of the administrator's"},
        {"App/closed", "<folder>"}, {"App/closed/inside", "in a folder closed to writing"}};
    EXPECT_EQ(Tree(product.path().string()), expected);
    struct stat copied{};
    ASSERT_EQ(::lstat(product.file("App/root-owned").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_uid, unprivilegedUid()) << "carried as a copy of its own";
    EXPECT_EQ(Bits(product.file("App")), 0555u);
    EXPECT_EQ(Bits(product.file("App/closed")), 0555u);
    EXPECT_TRUE(StagingLeft(update.downloads.path().string()).empty());
    ::chmod(product.file("App").c_str(), 0755);
    ::chmod(product.file("App/closed").c_str(), 0755);
}

// What each top-level entry of the product holds: "old", "new", or what it is when neither whole.
std::map<std::string, std::string> Tops(const std::string& product)
{
    const auto tree = Tree(product);
    const auto below = [&tree](const std::string& top) {
        std::map<std::string, std::string> part;
        for (const auto& [path, content] : tree)
        {
            if (path == top || path.rfind(top + "/", 0) == 0)
                part[path] = content;
        }
        return part;
    };
    const auto app = below("App");
    const bool oldApp = app.count("App/a") && app.at("App/a") == "old a" && !app.count("App/b") &&
                        app.count("App/old-only") && app.count("App/closed/inside");
    const bool newApp = app.size() == 14 && app.at("App/a") == "new a" && app.count("App/b") &&
                        app.count("App/lib/x") && app.count("App/mine") && app.count("App/data/cache/blob");
    const auto version = below("VERSION");
    return {{"App", oldApp ? "old" : newApp ? "new" : std::to_string(app.size()) + " entries, a mix"},
            {"VERSION", version.empty() ? "missing" : version.begin()->second == "1.0" ? "old" : "new"}};
}

// kill -9 the moment the product first changes (and at other moments): at that very instant each top-level
// entry is wholly the old release's or wholly the new one's; the next run then finishes what was begun.
TEST(StagedUnpackTest, AKillTheMomentTheProductChangesLeavesEachTopLevelEntryWhole)
{
    int newAfterKill = 0;
    for (int round = 0; round < 8; ++round)
    {
        Update update;
        TempFolder& product = update.product;
        fs::remove_all(product.file("App"));
        InstallOlderWithUserFiles(product);
        const std::string archive = update.archive(ReleaseWithSeveralTops());
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        constexpr std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE;
        for (const char* folder : {"", "App", "App/data", "App/closed"})
            ASSERT_GE(::inotify_add_watch(watch, product.file(folder).c_str(), changes), 0) << folder;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            std::string failure;
            ::_exit(UpdateManager::ExtractArchive(update.installer, archive, archive, failure) ? 0 : 1);
        }
        // Half of the rounds at the first change, the others a little later.
        char events[4096];
        ASSERT_GT(::read(watch, events, sizeof events), 0);
        if (round % 2 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(watch);
        const auto tops = Tops(product.path().string());
        for (const auto& [top, state] : tops)
            EXPECT_TRUE(state == "old" || state == "new") << "round " << round << ": " << top << " is " << state;
        newAfterKill += tops.at("App") == "new" ? 1 : 0;

        UpdateManager::RecoverStaging(update.downloads.path().string());
        const auto recovered = Tops(product.path().string());
        EXPECT_TRUE(recovered.at("App") == recovered.at("VERSION")) << "round " << round;
        EXPECT_TRUE(StagingLeft(update.downloads.path().string()).empty());
        ::chmod(product.file("App/closed").c_str(), 0700);
    }
    std::cout << "the product folder was the new one at the kill " << newAfterKill << " times of 8" << std::endl;
}

// A run killed between two exchanges of its commit: the next run finds the journal, takes the exchange that
// was not taken, and removes the old folder with the staging folder.
TEST(StagedUnpackTest, TheNextRunFinishesAnExchangeThatWasCut)
{
    TempFolder downloads;
    TempFolder product;
    Write(product.file("App/a"), "new a");       // exchanged already: the new folder is in place
    Write(product.file("Tools/t"), "old t");     // not yet
    const std::string cut = KilledStaging(downloads.path().string(), ".staging-App.zip-cut789");
    Write(cut + "/tree/App/a", "old a");         // the old folder, where the new one came from
    Write(cut + "/tree/Tools/t", "new t");
    Write(cut + "/tree/Tools/mine", "carried");
    std::ofstream(cut + "/commit") << "corvane-staging 2\n" << product.path().string() << "\nX 0 "
                                   << Inode(product.file("App")) << " 0750 App\nX 0 " << Inode(cut + "/tree/Tools")
                                   << " - Tools\n";
    // The device is the file system's: written as the system numbers it.
    struct stat info{};
    ASSERT_EQ(::stat(product.file("App").c_str(), &info), 0);
    std::string journal = readWholeFile(cut + "/commit");
    for (std::size_t at = journal.find("X 0 "); at != std::string::npos; at = journal.find("X 0 ", at + 1))
        journal.replace(at, 4, "X " + std::to_string(info.st_dev) + " ");
    std::ofstream(cut + "/commit") << journal;

    EXPECT_EQ(UpdateManager::RecoverStaging(downloads.path().string()), 1);

    const std::map<std::string, std::string> expected{{"App", "<folder>"}, {"App/a", "new a"}, {"Tools", "<folder>"},
                                                      {"Tools/mine", "carried"}, {"Tools/t", "new t"}};
    EXPECT_EQ(Tree(product.path().string()), expected);
    EXPECT_EQ(Bits(product.file("App")), 0750u);
    EXPECT_TRUE(StagingLeft(downloads.path().string()).empty());
}

// Only this user's staging folders that no live process holds are touched.
TEST(StagedUnpackTest, StagingFoldersInUseOrNotOursAreLeftAlone)
{
    TempFolder downloads;
    const std::string parent = downloads.path().string();
    UpdateManager::StagingFolder live;
    std::string error;
    ASSERT_TRUE(live.create(parent, "live.zip", error)) << error;
    const std::string foreign = KilledStaging(parent, ".staging-foreign");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const std::string open = KilledStaging(parent, ".staging-open");
    ::chmod(open.c_str(), 0755);
    fs::create_directory_symlink(foreign, parent + "/.staging-link");
    const std::string young = parent + "/.staging-young"; // being made: no tree yet
    fs::create_directory(young);
    ::chmod(young.c_str(), 0700);

    EXPECT_EQ(UpdateManager::RecoverStaging(parent), 0);
    for (const std::string& name : {std::string(".staging-foreign"), std::string(".staging-open"),
                                    std::string(".staging-link"), std::string(".staging-young")})
        EXPECT_TRUE(fs::exists(fs::symlink_status(parent + "/" + name))) << name;
    EXPECT_TRUE(fs::exists(live.path()));
}

// kill -9 at any moment of an unpack, then the next run: the product holds the older release or the newer
// one, whole, never a mix of both.
TEST(StagedUnpackTest, AKilledUnpackEndsOldOrNewAfterTheNextRun)
{
    std::vector<ZipEntry> files;
    std::map<std::string, std::string> older;
    std::map<std::string, std::string> newer{{"App", "<folder>"}};
    older["App"] = "<folder>";
    for (int i = 0; i < 300; ++i)
    {
        const std::string name = "App/file" + std::to_string(i);
        older[name] = "old " + std::to_string(i);
        newer[name] = std::string(40000 + i, static_cast<char>('a' + i % 26));
        files.push_back(ZipEntry{name, newer[name]});
    }
    newer["App/added"] = "only in the newer release";
    files.push_back(ZipEntry{"App/added", newer["App/added"]});
    int ended[2] = {0, 0};
    for (int delay = 0; delay < 12; ++delay)
    {
        Update update;
        fs::remove_all(update.product.path() / "App");
        for (const auto& [name, content] : older)
        {
            if (content != "<folder>")
                update.product.write(name, content);
        }
        const std::string archive = WriteZip(update.downloads.file("App-2.0.zip"), files);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            std::string failure;
            ::_exit(UpdateManager::ExtractArchive(update.installer, archive, archive, failure) ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay * 4));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        UpdateManager::RecoverStaging(update.downloads.path().string());
        const auto tree = Tree(update.product.path().string());
        EXPECT_TRUE(tree == older || tree == newer) << "killed after " << delay * 4 << " ms: " << tree.size()
                                                    << " entries";
        ++ended[tree == newer ? 1 : 0];
        EXPECT_TRUE(StagingLeft(update.downloads.path().string()).empty());
    }
    std::cout << "ended old " << ended[0] << " times, new " << ended[1] << " times" << std::endl;
}

// Private copies of installers that killed runs left are removed by the next run; one kept for the user, or
// one that a live run holds, is not. The temporary folder is this test's own: another test's run would
// remove the stale copy first.
TEST(StagedUnpackTest, CopiesOfInstallersLeftByKilledRunsGo)
{
    TempFolder temporary;
    const ScopedEnv ownTemporary("TMPDIR", temporary.path().string());
    TempFolder downloads;
    const std::string installer = downloads.write("App-2.0.zip", "the installer's bytes");
    std::string stale = (fs::temp_directory_path() / "updater-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(stale.data()), nullptr);
    Write(stale + "/App-2.0.zip", "left by a killed run");
    std::string keptFolder;
    {
        UpdateManager::InstallerSnapshot kept(installer);
        ASSERT_EQ(kept.outcome(), UpdateManager::InstallerSnapshot::Outcome::Ready);
        kept.keep();
        keptFolder = fs::path(kept.path()).parent_path().string();
    }
    UpdateManager::InstallerSnapshot live(installer);
    ASSERT_EQ(live.outcome(), UpdateManager::InstallerSnapshot::Outcome::Ready);

    EXPECT_GE(UpdateManager::InstallerSnapshot::RemoveStaleSnapshots(), 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(keptFolder + "/App-2.0.zip"));
    EXPECT_TRUE(fs::exists(live.path()));
    fs::remove_all(keptFolder);
}

} // namespace
} // namespace Corvane::Testing
