// The install helper client (version check, blessing, commands) against the real stand-in helper tool,
// and the helper's own rules: hostile packages, uninstallers run without a shell, foreign users refused.
#include "ipc/IPCClient.h"
#include "platform/linux/LocalXpcFrame.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/ipc/HelperFixture.h"
#include "tests/ipc/IpcPrinters.h"
#include "updatemanager/src/helper/InstallHelperClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using Corvane::IPC::IPCClient;
using Corvane::IPC::IPCErrorCode;
using Corvane::IPC::TransportKind;
using Corvane::Platform::LocalXpcListener;
using Corvane::Platform::PeerCredentials;
using Corvane::Platform::XpcDictionary;
using Corvane::Testing::helperPlist;
using Corvane::Testing::TestZip;
using Corvane::UpdateManager::EnsureProductFolder;
using Corvane::UpdateManager::AskHelper;
using Corvane::UpdateManager::HelperAnswer;
using Corvane::UpdateManager::SendHelperCommand;

namespace {

namespace fs = boost::filesystem;

// Gives the expected list a type, so that it compares with `sent()`. A bare braced list would be
// split at its commas by the EXPECT_EQ macro.
std::vector<std::string> requests(std::initializer_list<std::string> texts) { return texts; }

// The version asked (more than once when an answer took longer than the version time-out), then the command
// exactly once.
void expectVersionThenCommand(const std::vector<std::string>& sent, const std::string& command)
{
    // Guards the `back()` and the `size()` arithmetic below. A failed ASSERT returns only from
    // this helper function; the calling test goes on with its next line.
    ASSERT_GE(sent.size(), 2u);
    // Five version requests are the limit, as the test without a running helper shows, and the
    // command makes six.
    EXPECT_LE(sent.size(), 6u);
    EXPECT_EQ(sent.back(), command);
    // Stops one short of the end, because the last entry is the command. With three entries sent,
    // only 0 and 1 are compared with "GETVERSION".
    for (std::size_t i = 0; i + 1 < sent.size(); ++i)
        EXPECT_EQ(sent[i], "GETVERSION") << "request " << i;
}

// What the running helper answers to "GETVERSION".
std::string runningVersion()
{
    // Asks through a client of its own rather than through the code under test. Both calls yield
    // something true on failure, so the reply is awaited only after the request went out, and
    // either failure gives a text that equals no version.
    IPCClient client("updater", "InstallHelper", TransportKind::Xpc, nullptr, 0, true, true);
    std::string reply;
    if (client.request("GETVERSION", true) || client.receiveReply(reply))
        return "<no answer>";
    return reply;
}

// Counts each entry below `folder` at any depth, subfolders and links included, but not `folder`
// itself. Links are counted without being entered. A folder that doesn't exist sets `error` in the
// iterator's constructor and gives 0, so a count of 0 also holds when the folder was never made.
std::size_t filesUnder(const std::string& folder)
{
    std::size_t count = 0;
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// Adds nothing to the fixture; its name becomes the suite name of the TEST_F cases, and the
// parameterised suites below derive from it.
class IpcInstallHelper : public Corvane::Testing::HelperFixture
{
};

} // namespace

TEST_F(IpcInstallHelper, CurrentHelperGetsTheCommandWithoutBlessing)
{
    startHelper("1.0.0"); // the version of the property list the application carries
    EXPECT_TRUE(EnsureProductFolder());
    EXPECT_TRUE(fs::is_directory(productFolder()));
    // No right may be requested here: a matching version must not trouble the user with an
    // authorization question.
    EXPECT_EQ(bless.rightRequests.load(), 0);
    EXPECT_EQ(bless.blessings.load(), 0);
    expectVersionThenCommand(xpc.sent(), "CREAKVT");
    EXPECT_FALSE(log.contains("Need to InstallHelper"));
}

struct VersionCase
{
    // Becomes the last part of the test's name through the generator given at instantiation, so it
    // has to be unique and made of letters, digits and underscores only.
    const char* label;
    std::string running;                // version in the running helper's property list
    std::optional<std::string> carried; // version in the application's copy; nullopt: no copy at all
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure message would show the raw bytes of the struct.
void PrintTo(const VersionCase& entry, std::ostream* out) { *out << entry.label; }

class IpcInstallHelperVersions : public IpcInstallHelper, public ::testing::WithParamInterface<VersionCase>
{
};

// The versions are compared for being equal, not for being newer: "1.0" against "1.0.0" leads to a
// blessing, and so does any helper when the application carries no copy to compare with.
TEST_P(IpcInstallHelperVersions, HelperOfAnotherVersionIsBlessedBeforeTheCommand)
{
    // SetUp has already written the shipped property list, so a case either overwrites it or
    // removes it. This must happen before the command is sent, since the client compares with the
    // copy while handling it.
    if (GetParam().carried)
        temp.write("resources/InstallHelper-Info.plist", helperPlist(*GetParam().carried));
    else
        fs::remove(temp.file("resources/InstallHelper-Info.plist"));
    startHelper(GetParam().running);

    EXPECT_TRUE(SendHelperCommand("CREAKVT"));
    EXPECT_EQ(bless.blessings.load(), 1);
    EXPECT_EQ(bless.lastLabel, "com.Corvane.InstallHelper");
    EXPECT_EQ(bless.lastRight, "com.apple.ServiceManagement.blesshelper");
    EXPECT_EQ(bless.lastFlags, 19u);
    EXPECT_TRUE(log.contains("Need to InstallHelper"));
    expectVersionThenCommand(xpc.sent(), "CREAKVT");
    EXPECT_TRUE(fs::is_directory(productFolder()));
    // The blessed helper (the tool the build ships) has taken the service over.
    EXPECT_EQ(runningVersion(), "1.0.0");
}

INSTANTIATE_TEST_SUITE_P(
    IpcHelper, IpcInstallHelperVersions,
    ::testing::Values(VersionCase{"OlderHelper", "0.9.0", std::string("1.0.0")},
                      VersionCase{"TwoPartVersionIsNotThreePart", "1.0", std::string("1.0.0")},
                      VersionCase{"CarriedCopyOfAnotherVersion", "1.0.0", std::string("1.0.1.7")},
                      VersionCase{"NoCarriedCopy", "1.0.0", std::nullopt}),
    [](const ::testing::TestParamInfo<VersionCase>& entry) { return std::string(entry.param.label); });

// Nothing listens at the service name here, so each version request fails and the client gives up
// after the fifth. The exact list also shows that the command follows the blessing without another
// version request.
TEST_F(IpcInstallHelper, MissingHelperIsAskedFiveTimesThenBlessedThenGetsTheCommand)
{
    EXPECT_TRUE(EnsureProductFolder());
    EXPECT_EQ(xpc.sent(), requests({"GETVERSION", "GETVERSION", "GETVERSION", "GETVERSION", "GETVERSION", "CREAKVT"}));
    EXPECT_EQ(bless.rightRequests.load(), 1);
    EXPECT_EQ(bless.blessings.load(), 1);
    EXPECT_TRUE(log.contains("Need to InstallHelper"));
    EXPECT_TRUE(fs::is_directory(productFolder()));
    // This helper was started by the blessing and is not among the fixture's `children`; TearDown
    // finds it by asking who listens at the service name.
    EXPECT_EQ(runningVersion(), "1.0.0");
}

TEST_F(IpcInstallHelper, DeclinedAuthorizationSendsNothing)
{
    bless.declineRights = true;
    EXPECT_FALSE(EnsureProductFolder());
    EXPECT_TRUE(log.contains("Need to InstallHelper"));
    EXPECT_TRUE(log.contains("Failed to InstallHelper"));
    EXPECT_EQ(bless.blessings.load(), 0);
    // The last request being a version request proves that the command never left. How many
    // version requests came before it doesn't matter here.
    EXPECT_EQ(xpc.sent().back(), "GETVERSION");
    EXPECT_FALSE(fs::exists(productFolder()));
}

TEST_F(IpcInstallHelper, BlessingWithoutAHelperToolFails)
{
    // Replaces the folder set in SetUp. Both settings stay on the fixture's stack, and TearDown
    // undoes the later one first so that the original value returns.
    setSetting("HELPER_TOOLS_DIR", temp.file("no-tools-here"));
    EXPECT_FALSE(SendHelperCommand("CREAKVT"));
    // The counter goes up before the real `blessJob` is called, so it counts the attempt even
    // though the blessing fails.
    EXPECT_EQ(bless.blessings.load(), 1);
    EXPECT_TRUE(log.contains("Failed to InstallHelper"));
}

// The listener runs inside the test's own process and stays a local variable, so it is destroyed
// before TearDown. That matters because TearDown sends SIGTERM to whichever process listens at
// this name, which would be the test itself.
TEST_F(IpcInstallHelper, OnlyALowerCaseOkIsSuccess)
{
    // A helper of the right version that answers "OK" to every command.
    LocalXpcListener helper("com.Corvane.InstallHelper", [](const XpcDictionary& message, const PeerCredentials&) {
        XpcDictionary reply;
        const std::string* text = message.data("message");
        // The version must equal the carried one, or the client would bless a new helper instead
        // of judging the "OK".
        reply.setData("message", text && *text == "GETVERSION" ? "1.0.0" : "OK");
        return std::optional<XpcDictionary>(reply);
    });
    std::string error;
    ASSERT_TRUE(helper.start(error)) << error;
    EXPECT_FALSE(SendHelperCommand("CREAKVT"));
    EXPECT_TRUE(log.contains("Failed to execute CREAKVT"));
    EXPECT_EQ(bless.blessings.load(), 0);
    expectVersionThenCommand(xpc.sent(), "CREAKVT");
}

TEST_F(IpcInstallHelper, PackageIsInstalledUnderTheRoot)
{
    // One entry of each kind: a folder, a file with execute bits, a file with default mode and a
    // relative link that stays beside its target.
    TestZip package;
    package.folder("Applications/");
    package.file("Applications/Tesselo/run.sh", "#!/bin/sh\necho run\n", 0100755);
    package.file("Library/Corvane/settings.json", "{\"a\": 1}");
    package.link("Applications/Tesselo/current", "run.sh");
    const std::string archive = temp.write("download/Tesselo 2.0.pkg", package.bytes());
    startHelper("1.0.0");

    EXPECT_TRUE(SendHelperCommand("INSTALL \"/home/someone\"  COMMAND \"" + archive + "\""));
    EXPECT_EQ(Corvane::Testing::readWholeFile(root() + "/Library/Corvane/settings.json"), "{\"a\": 1}");
    struct stat info{};
    ASSERT_EQ(::stat((root() + "/Applications/Tesselo/run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // Compares the text of the link and not what it leads to, so the target must have been stored
    // unchanged.
    EXPECT_EQ(fs::read_symlink(root() + "/Applications/Tesselo/current").string(), "run.sh");

    // Without a home folder the command holds two blanks before "COMMAND"; installing again overwrites.
    EXPECT_TRUE(SendHelperCommand("INSTALL  COMMAND \"" + archive + "\""));
    // The same archive was installed a moment ago, so only the single blank before COMMAND can
    // make this fail.
    EXPECT_FALSE(SendHelperCommand("INSTALL COMMAND \"" + archive + "\""));
    EXPECT_FALSE(SendHelperCommand("INSTALL  COMMAND \"" + temp.file("missing.pkg") + "\""));
}

// `build` adds the bad entries between two harmless ones. It is given the path of the `outside`
// folder, which the package must never reach.
struct HostilePackage
{
    const char* label;
    std::function<void(TestZip&, const std::string& outside)> build;
};

void PrintTo(const HostilePackage& entry, std::ostream* out) { *out << entry.label; }

class IpcInstallHelperHostile : public IpcInstallHelper, public ::testing::WithParamInterface<HostilePackage>
{
};

TEST_P(IpcInstallHelperHostile, PackageIsRefusedAndNothingIsWritten)
{
    TestZip package;
    package.file("Library/first.txt", "written before the bad entry?");
    // A good entry already stands before the bad one. An installer that checked each entry only as
    // it wrote it would leave `Library/first.txt` behind, which the count under the root would
    // reveal.
    GetParam().build(package, temp.file("outside"));
    package.file("Library/last.txt", "after it");
    const std::string archive = temp.write("download/hostile.pkg", package.bytes());
    startHelper("1.0.0");

    // Refused as untrustworthy, or (announced sizes beyond the free space) failed for lack of room.
    std::string why;
    // `AskHelper` is used here instead of `SendHelperCommand` because it tells a refusal from
    // another failure and hands back the reason.
    const HelperAnswer answer = AskHelper("INSTALL  COMMAND \"" + archive + "\"", why);
    EXPECT_NE(answer, HelperAnswer::Done);
    // `rfind` with position 0 matches only at the very start, so the reason has to begin with
    // these words and the archive's path; what follows is left open.
    if (answer == HelperAnswer::Refused)
        EXPECT_EQ(why.rfind("refused package " + archive, 0), 0u) << why;
    else
        EXPECT_TRUE(log.contains("Failed to execute INSTALL"));
    // Folders count too, so not even an empty `Library` may have been made.
    EXPECT_EQ(filesUnder(root()), 0u);
    EXPECT_EQ(filesUnder(temp.file("outside")), 0u);
    // The root is the folder `root` directly in the temporary folder, so "../evil.txt" and
    // "a/../../evil.txt" would both end up here.
    EXPECT_FALSE(fs::exists(temp.file("evil.txt")));
    EXPECT_FALSE(fs::exists(temp.file("download/evil.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    IpcHelper, IpcInstallHelperHostile,
    ::testing::Values(
        HostilePackage{"ParentElement", [](TestZip& zip, const std::string&) { zip.file("../evil.txt", "x"); }},
        HostilePackage{"ParentInside", [](TestZip& zip, const std::string&) { zip.file("a/../../evil.txt", "x"); }},
        HostilePackage{"AbsoluteName",
                       [](TestZip& zip, const std::string& outside) { zip.file(outside + "/evil.txt", "x"); }},
        HostilePackage{"Backslashes", [](TestZip& zip, const std::string&) { zip.file("a\\..\\..\\evil.txt", "x"); }},
        HostilePackage{"AbsoluteLink", [](TestZip& zip, const std::string& outside) { zip.link("Library/out", outside); }},
        HostilePackage{"EscapingLink", [](TestZip& zip, const std::string&) { zip.link("Library/out", "../../outside"); }},
        HostilePackage{"LinkThenWriteThroughIt",
                       [](TestZip& zip, const std::string&) {
                           // From `root/Library` the target climbs to the root, then to the
                           // temporary folder, and ends at the real `outside` folder. If the link
                           // were made, the next entry would be written there.
                           zip.link("Library/out", "../../outside");
                           zip.file("Library/out/evil.txt", "x");
                       }},
        HostilePackage{"CharacterDevice",
                       [](TestZip& zip, const std::string&) { zip.file("Library/tty", "", 020666); }},
        HostilePackage{"Fifo", [](TestZip& zip, const std::string&) { zip.file("Library/pipe", "", 010644); }},
        // Each link stays under the root on its own words; followed through the package's other links they
        // leave it.
        HostilePackage{"EntryBelowALinkOfThePackage",
                       [](TestZip& zip, const std::string&) {
                           // Judged by its name, the second link lies four folders deep, and four
                           // steps up bring it back to the root. But each `a` is the root itself,
                           // so the link really lands at `root/b` and its target climbs four
                           // levels above the root.
                           zip.link("a", ".");
                           zip.link("a/a/a/a/b", "../../../../outside");
                       }},
        HostilePackage{"LinkThroughALinkOfThePackage",
                       [](TestZip& zip, const std::string&) {
                           // As written, two names and two steps up cancel out, leaving `outside`
                           // under the root. Followed, `a/a` is still the root, so the two steps
                           // up leave it.
                           zip.link("a", ".");
                           zip.link("b", "a/a/../../outside");
                       }},
        // A chain of links that each stay under the root as written, but that the system cuts short at their
        // zero bytes: "z" would be the root's parent, "o" five levels above, "a_passwd" its etc/passwd.
        HostilePackage{"LinksCutShortByZeroBytes",
                       [](TestZip& zip, const std::string&) {
                           using namespace std::string_literals;
                           zip.folder("f/");
                           // The `s` suffix keeps the zero byte in the string. With it the last
                           // element is not equal to "..", so a check of the text sees an ordinary
                           // name, while the system stops at the zero and reads "f/../..".
                           zip.link("z", "f/../..\0"s);
                           const std::string chain = "zyrqpo";
                           // Each link points one level above the one before it: `y` to "z/..",
                           // `r` to "y/..", and so on until `o`, which is five steps above `z`.
                           for (std::size_t k = 1; k < chain.size(); ++k)
                               zip.link(chain.substr(k, 1), chain.substr(k - 1, 1) + "/..\0"s);
                           zip.link("a_passwd", "o/etc/passwd");
                       }},
        // Under the root now, but outside once a later package makes q/a a link to "..".
        HostilePackage{"LinkClimbingAfterANamedElement",
                       [](TestZip& zip, const std::string&) {
                           // `q/a` does not exist yet, so nothing on the disk shows the danger.
                           // The target has to be refused for its form alone, a ".." after a named
                           // element.
                           zip.folder("q/");
                           zip.link("p", "q/a/../outside");
                       }},
        HostilePackage{"LinkLongerThanAPath",
                       [](TestZip& zip, const std::string&) { zip.link("Library/long", std::string(1 << 20, 'a')); }},
        HostilePackage{"AnnouncesMoreThanTheFreeSpace",
                       [](TestZip& zip, const std::string&) {
                           // Each entry is empty but announces 4294967280 bytes, which still fits
                           // a 32-bit size field. Together the 1200 entries announce about 4.7
                           // TiB, so the sum has to be checked and not only the single sizes.
                           for (int i = 0; i < 1200; ++i)
                               zip.fileAnnouncing("Library/bomb/" + std::to_string(i), "", 0xFFFFFFF0u);
                       }}),
    [](const ::testing::TestParamInfo<HostilePackage>& entry) { return std::string(entry.param.label); });

TEST_F(IpcInstallHelper, LinkAlreadyUnderTheRootIsNotFollowedOutside)
{
    fs::create_directories(root());
    // The package itself is harmless. The danger is a link that already lies on the disk, which a
    // check of the package's own names and links cannot see.
    fs::create_symlink(temp.file("outside"), root() + "/Library");
    TestZip package;
    package.file("Library/evil.txt", "x");
    const std::string archive = temp.write("download/plain.pkg", package.bytes());
    startHelper("1.0.0");
    EXPECT_FALSE(SendHelperCommand("INSTALL  COMMAND \"" + archive + "\""));
    EXPECT_EQ(filesUnder(temp.file("outside")), 0u);
}

TEST_F(IpcInstallHelper, SetuidSetgidAndStickyBitsAreDropped)
{
    // 0107755 is a regular file with setuid, setgid and sticky bits on top of 0755; 041777 is a
    // folder with the sticky bit, writable by everyone. Both must end as 0755, so the folder loses
    // write access for group and others as well.
    TestZip package;
    package.file("Applications/Tesselo/tool", "x", 0107755);
    package.folder("Applications/Shared/", 041777);
    const std::string archive = temp.write("download/bits.pkg", package.bytes());
    startHelper("1.0.0");

    EXPECT_TRUE(SendHelperCommand("INSTALL  COMMAND \"" + archive + "\""));
    struct stat info{};
    // `lstat` describes the entry itself, and the mask 07777 keeps the three special bits in the
    // comparison; 0777 would hide them.
    ASSERT_EQ(::lstat((root() + "/Applications/Tesselo/tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat((root() + "/Applications/Shared").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// A link whose target passes through a link the root already holds is followed the way the system does,
// and refused before anything is written.
TEST_F(IpcInstallHelper, LinkLeavingThroughALinkAlreadyUnderTheRootIsRefused)
{
    fs::create_directories(root());
    fs::create_symlink(".", root() + "/a");
    fs::create_symlink(temp.file("outside"), root() + "/out");
    startHelper("1.0.0");
    // The first target names the root twice through `a` and then climbs two levels out of it. The
    // second has no ".." at all and leaves through `out`.
    for (const char* target : {"a/a/../../outside", "out/x"})
    {
        TestZip package;
        package.file("first.txt", "written before the link?");
        package.link("b", target);
        const std::string archive = temp.write("download/through.pkg", package.bytes());

        EXPECT_FALSE(SendHelperCommand("INSTALL  COMMAND \"" + archive + "\"")) << target;
        // `symlink_status` looks at the link itself. A plain `exists` would follow it and report
        // false for a link whose target is missing, hiding that the link had been made.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root() + "/b"))) << target;
        EXPECT_FALSE(fs::exists(root() + "/first.txt")) << target;
    }
}

// No link that a later package makes can turn an earlier one outside the root: the earlier one's target may
// not climb after a named element.
TEST_F(IpcInstallHelper, LaterLinkDoesNotTurnAnEarlierOneOutside)
{
    TestZip first;
    first.folder("q/");
    first.link("p", "q/a/../outside");
    TestZip second;
    // With this link in place, `q/a` would be the root, so "q/a/../outside" in the first package's
    // link would mean the `outside` folder next to the root.
    second.link("q/a", "..");
    const std::string firstArchive = temp.write("download/first.pkg", first.bytes());
    const std::string secondArchive = temp.write("download/second.pkg", second.bytes());
    startHelper("1.0.0");

    EXPECT_FALSE(SendHelperCommand("INSTALL  COMMAND \"" + firstArchive + "\""));
    // This link is allowed: seen from `q`, ".." is the root itself. The package doesn't list `q`,
    // and the refused first one left nothing behind, so the folder has to be made along the way.
    EXPECT_TRUE(SendHelperCommand("INSTALL  COMMAND \"" + secondArchive + "\""));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() + "/p")));
    EXPECT_EQ(fs::read_symlink(root() + "/q/a").string(), "..");
}

// A FIFO at the package's path is refused at once: opening it does not wait for a writer and hold the helper.
TEST_F(IpcInstallHelper, PackageThatIsAFifoIsRefusedWithoutWaiting)
{
    fs::create_directories(temp.file("download"));
    const std::string fifo = temp.file("download/pipe.pkg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    startHelper("1.0.0");

    EXPECT_FALSE(SendHelperCommand("INSTALL  COMMAND \"" + fifo + "\""));
    // A second command shows that the helper is still free. A plain open for reading would block
    // until someone opened the FIFO for writing, which nobody does here.
    EXPECT_TRUE(SendHelperCommand("CREAKVT"));
}

TEST_F(IpcInstallHelper, ProductFolderIsNotCreatedThroughALinkUnderTheRoot)
{
    fs::create_directories(root());
    fs::create_symlink(temp.file("outside"), root() + "/Library");
    startHelper("1.0.0");

    EXPECT_FALSE(EnsureProductFolder());
    EXPECT_TRUE(fs::is_empty(temp.file("outside")));
}

// The helper's root lies in a shared temporary folder: one that another user made or can change is not used.
struct HostileRoot
{
    const char* label;
    // Run as the unprivileged user in a temporary folder that everyone may write.
    std::function<void(const std::string& root, const std::string& elsewhere)> asOtherUser;
    // Run as the administrator afterwards.
    std::function<void(const std::string& root)> asAdministrator;
};

void PrintTo(const HostileRoot& entry, std::ostream* out) { *out << entry.label; }

class IpcInstallHelperHostileRoot : public IpcInstallHelper, public ::testing::WithParamInterface<HostileRoot>
{
};

TEST_P(IpcInstallHelperHostileRoot, IsRefusedForEveryCommandThatWrites)
{
    // Lets the unprivileged user create entries in the temporary folder, so it has to come before
    // that user's step.
    fs::permissions(temp.path(), fs::perms::all_all);
    const std::string elsewhere = temp.file("elsewhere");
    const std::string rootFolder = root();
    const auto prepared = Corvane::Testing::runUnprivileged([&] { GetParam().asOtherUser(rootFolder, elsewhere); });
    // A failed ASSERT inside `asOtherUser` ends only that function, so the result must be checked
    // here. Otherwise the test could go on with an ordinary root and prove nothing.
    ASSERT_TRUE(Corvane::Testing::unprivilegedRunPassed(prepared));
    GetParam().asAdministrator(rootFolder);
    TestZip package;
    package.file("Library/first.txt", "x");
    const std::string archive = temp.write("download/plain.pkg", package.bytes());
    startHelper("1.0.0");

    EXPECT_FALSE(SendHelperCommand("INSTALL  COMMAND \"" + archive + "\""));
    EXPECT_FALSE(EnsureProductFolder());
    EXPECT_TRUE(log.contains("Failed to execute INSTALL"));
    EXPECT_TRUE(log.contains("Failed to execute CREAKVT"));
    // Only the link case creates this folder; in the others it doesn't exist and the count is 0
    // anyway.
    EXPECT_EQ(filesUnder(temp.file("elsewhere")), 0u);
    EXPECT_FALSE(fs::exists(rootFolder + "/Library"));
    EXPECT_FALSE(fs::exists(elsewhere + "/Library"));
    EXPECT_EQ(runningVersion(), "1.0.0") << "the helper itself goes on";
}

INSTANTIATE_TEST_SUITE_P(
    IpcHelper, IpcInstallHelperHostileRoot,
    ::testing::Values(
        HostileRoot{"MadeByAnotherUser",
                    [](const std::string& root, const std::string&) { ASSERT_EQ(::mkdir(root.c_str(), 0755), 0); },
                    [](const std::string&) {}},
        HostileRoot{"LinkMadeByAnotherUser",
                    [](const std::string& root, const std::string& elsewhere) {
                        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
                        // The folder behind the link belongs to the other user too, so neither the
                        // link nor its target may be accepted as the root.
                        ASSERT_EQ(::symlink(elsewhere.c_str(), root.c_str()), 0);
                    },
                    [](const std::string&) {}},
        HostileRoot{"WritableByOthers", [](const std::string&, const std::string&) {},
                    [](const std::string& root) {
                        // The owner is right here and only the mode is wrong. The mode is set in a
                        // separate step because the umask would take write bits away from a newly
                        // created folder.
                        fs::create_directories(root);
                        fs::permissions(root, fs::perms::all_all);
                    }}),
    [](const ::testing::TestParamInfo<HostileRoot>& entry) { return std::string(entry.param.label); });

// A long command (here an uninstaller that waits for the test) does not keep the version request waiting.
TEST_F(IpcInstallHelper, VersionIsAnsweredWhileACommandRuns)
{
    const std::string gate = temp.file("gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // `cat` blocks while opening the FIFO and then reads until the writer closes it, so the test
    // decides how long the uninstaller runs. `exec` puts `cat` in the place of the shell, leaving
    // no extra process between it and the helper.
    const std::string script = temp.write("Uninstall Slowly", "#!/bin/sh\nexec cat '" + gate + "' > /dev/null\n");
    fs::permissions(script, fs::perms::owner_all);
    startHelper("1.0.0");

    std::atomic<bool> uninstalled{false};
    // `SendHelperCommand` returns only when the command is finished, so it needs a thread of its
    // own while the test holds the gate.
    std::thread command([&] { uninstalled = SendHelperCommand("UNINSTA \"" + script + "\""); });
    // Opening the gate for writing waits until the uninstaller has opened it: the command is running.
    const int writer = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    // A second command: its version check (a short time-out) is answered, then it waits its turn.
    std::atomic<bool> created{false};
    std::thread second([&] { created = EnsureProductFolder(); });
    // `RecordingXpc` notes a request just before it is sent, and the command is sent only after
    // the version check. Seeing CREAKVT here means that the check is over.
    for (;;)
    {
        const std::vector<std::string> sent = xpc.sent();
        if (std::find(sent.begin(), sent.end(), "CREAKVT") != sent.end())
            break;
        std::this_thread::yield();
    }
    // Tested while the gate is still held. Had the version requests waited behind the uninstaller,
    // they would have timed out and the client would have turned to a blessing.
    EXPECT_FALSE(log.contains("Need to InstallHelper"));
    EXPECT_EQ(bless.blessings.load(), 0);

    ::close(writer);
    // Works only after the close above: `cat` then reaches the end of its input, the first command
    // finishes and the second gets its turn. Joining earlier would wait forever.
    command.join();
    second.join();
    EXPECT_TRUE(uninstalled.load());
    EXPECT_TRUE(created.load());
}

TEST_F(IpcInstallHelper, DamagedPackageFailsAndLeavesNoHalfWrittenFile)
{
    TestZip package;
    package.file("Library/big.bin", std::string(100000, 'b'));
    const std::string bytes = package.bytes();
    startHelper("1.0.0");
    // The first half lacks the directory that a zip archive keeps at its end. The second text has
    // only the signature of an entry at its start, with nothing valid after it.
    for (const std::string& damaged : {bytes.substr(0, bytes.size() / 2), std::string("PK\x03\x04 not really", 15)})
    {
        const std::string archive = temp.write("download/damaged.pkg", damaged);
        EXPECT_FALSE(SendHelperCommand("INSTALL  COMMAND \"" + archive + "\""));
        EXPECT_FALSE(fs::exists(root() + "/Library/big.bin"));
    }
}

TEST_F(IpcInstallHelper, UninstallerRunsByItsPathWithoutAShell)
{
    // A name a shell would split: run through one, it would also create "injected".
    const std::string marker = temp.file("uninstalled");
    // The semicolon is part of the file's name. A shell given this path would end the command
    // there and run `touch injected` as a second one.
    const std::string script = temp.write("Uninstall Tesselo; touch injected", "#!/bin/sh\necho done > \"" + marker + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const std::string failing = temp.write("fail.sh", "#!/bin/sh\nexit 3\n");
    fs::permissions(failing, fs::perms::owner_all);
    startHelper("1.0.0");

    EXPECT_TRUE(SendHelperCommand("UNINSTA \"" + script + "\""));
    EXPECT_EQ(Corvane::Testing::readWholeFile(marker), "done\n");
    // A relative name is looked up in the test's working directory, which the helper inherits when
    // it is started; the next line looks beside the script.
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_FALSE(fs::exists(temp.file("injected")));

    // An uninstaller that runs but ends with a status other than 0 counts as a failure, just like
    // one that doesn't exist.
    EXPECT_FALSE(SendHelperCommand("UNINSTA \"" + failing + "\""));
    EXPECT_FALSE(SendHelperCommand("UNINSTA \"" + temp.file("no such uninstaller") + "\""));
    EXPECT_TRUE(log.contains("Failed to execute UNINSTA"));
}

TEST_F(IpcInstallHelper, HelperEndsByItselfWhenIdleAndGivesUpItsName)
{
    // Must come before `startHelper`, because the helper gets a copy of the environment at its
    // start. It replaces the 20 seconds from SetUp, which would make the test slow.
    setSetting("INSTALL_HELPER_IDLE_MS", "300");
    startHelper("1.0.0");
    EXPECT_TRUE(EnsureProductFolder());
    // Also requires exit status 0, so a crash would not pass as ending by itself. The helper is
    // taken off the list of children there, and TearDown doesn't signal a process that is already
    // gone.
    EXPECT_TRUE(lastHelperEndsWithin(30));
    EXPECT_FALSE(fs::exists(servicePath()));
}

TEST_F(IpcInstallHelper, UnknownCommandIsNotOk)
{
    startHelper("1.0.0");
    EXPECT_FALSE(SendHelperCommand("FORMAT C:"));
}

// The helper serves only its own user and the administrator.
TEST_F(IpcInstallHelper, CommandsOfAnotherUserAreRefused)
{
    fs::permissions(temp.path(), fs::perms::all_all);
    startHelper("1.0.0"); // its service folder (mode 0755) lets everyone reach the socket

    // The request is built and encoded by hand, so that the other user can send it over a bare
    // socket without the client's version check and blessing.
    Corvane::Platform::LocalXpcFrame frame;
    frame.kind = Corvane::Platform::LocalXpcFrame::Kind::Request;
    frame.id = 1;
    frame.body.setString("source", "updater");
    frame.body.setData("message", "CREAKVT");
    const std::string bytes = frame.encode();
    const std::string path = servicePath();

    // As the unprivileged user: connect, send the command and expect the connection to end without an answer.
    const Corvane::Testing::ChildResult child = Corvane::Testing::runUnprivileged([&] {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Connecting has to succeed. Otherwise file permissions would have kept the user out, and
        // the helper's own check would not have been tested.
        ASSERT_EQ(::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        // The result is ignored because the helper may close the connection before the bytes are
        // sent; MSG_NOSIGNAL turns the SIGPIPE of that case into a plain error.
        [[maybe_unused]] ssize_t n = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char answer[64];
        // Both 0, a closed connection, and -1, for example a reset one, mean no answer. Only a
        // positive count is a reply.
        EXPECT_LE(::recv(descriptor, answer, sizeof answer, 0), 0) << "the helper answered";
        ::close(descriptor);
    });
    EXPECT_TRUE(Corvane::Testing::unprivilegedRunPassed(child));
    // Silence alone would not prove a refusal, so the effect of the command must be absent as
    // well.
    EXPECT_FALSE(fs::exists(productFolder()));

    // Its own user is still served.
    EXPECT_EQ(runningVersion(), "1.0.0");
}
