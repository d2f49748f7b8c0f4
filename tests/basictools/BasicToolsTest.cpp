/*
 * Pins down the small base helpers the rest of the program leans on: standard folders, exceptions,
 * paths, the product name, the singleton, timing, thread identity and the system version. Where an
 * answer depends on the machine, a test puts a FakeSystemInfo in place of the system service for
 * its own scope, or sets HOME through ScopedEnv. Helpers whose result is a log line are checked
 * through a LogCapture that is opened before the object that logs. Several tests change state of
 * the whole process (environment, current folder, stderr, singletons), so they put it back or end
 * the capture before they finish.
 */
#include "basictools/CException.h"
#include "basictools/CSingleton.h"
#include "basictools/CTiming.h"
#include "basictools/Resources.h"
#include "basictools/StandardFolder.h"
#include "basictools/SystemPaths.h"
#include "basictools/ThreadIdentity.h"
#include "platform/PlatformService.h"
#include "platform/SystemInfoService.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <thread>

using namespace Corvane;
using Corvane::Testing::LogCapture;
using Corvane::Testing::ScopedEnv;
using Corvane::Testing::TempFolder;

namespace {

// Both answers start as nullopt, the case of a system that cannot tell. The fields are read at
// each call, so a test may change them after the fake is installed.
struct FakeSystemInfo : Platform::SystemInfoService
{
    std::optional<Platform::OperatingSystemVersion> version;
    std::optional<std::string> image;
    std::optional<Platform::OperatingSystemVersion> operatingSystemVersion() override { return version; }
    std::optional<std::string> imagePathContaining(const void*) override { return image; }
};

} // namespace

TEST(StandardFolders, TableAndHomeExpansion)
{
    ScopedEnv home("HOME", "/home/tester");
    // Indexes 0 to 7 are valid, with 8 and -1 just outside on either side. Indexes 1 and 2 succeed
    // with an empty folder, so an empty text does not mean failure.
    struct
    {
        int index;
        bool ok;
        const char* expected;
    } cases[] = {{0, true, "/Library/"},          {1, true, ""},      {2, true, ""},
                 {3, true, "/home/tester/Desktop/"}, {4, true, "/home/tester/Downloads/"},
                 {5, true, "/home/tester/"},     {6, true, "/"},     {7, true, "/home/tester/Documents/"},
                 {8, false, "untouched"},         {-1, false, "untouched"}};
    for (const auto& c : cases)
    {
        // The filler shows whether the output was written: a refused index must leave it alone,
        // while indexes 1 and 2 must replace it with "".
        std::string folder = "untouched";
        EXPECT_EQ(getStandardFolder(c.index, folder), c.ok) << c.index;
        EXPECT_EQ(folder, c.expected) << c.index;
    }
}

TEST(StandardFolders, HomeUnsetKeepsTheTilde)
{
    // With no HOME to put in, the "~" stays in the result and the call still succeeds.
    ScopedEnv home("HOME", std::nullopt);
    std::string folder;
    ASSERT_TRUE(getStandardFolder(StandardFolder::Desktop, folder));
    EXPECT_EQ(folder, "~/Desktop/");
}

TEST(Exceptions, MessageCarriesTheThrowSite)
{
    EXPECT_STREQ(CException("x", "f", 7).what(), "x(f:7)");
    try
    {
        CORVANE_THROW("boom");
    }
    catch (const CException& e)
    {
        const std::string text = e.what();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(text.rfind("boom(", 0), 0u);
        // The number after the colon is left open, so that the test does not depend on where in
        // the source the throw stands.
        EXPECT_NE(text.find("BasicToolsTest.cpp:"), std::string::npos);
    }
}

TEST(Paths, ParentFolder)
{
    // Separators at the end go first, then the last name with the separators before it: "a/b/c/"
    // becomes "a/b/c" and then "a/b". Backslashes count as separators too, and a parent that is
    // the root comes out as "", not "/".
    struct
    {
        const char* path;
        const char* parent;
    } cases[] = {{"a/b/c/", "a/b"}, {"/file", ""}, {"file", ""}, {"/a/b", "/a"}, {"a/b\\\\//", "a"},
                 {"", ""},           {"///", ""},  {"/a/b/", "/a"}};
    for (const auto& c : cases)
        EXPECT_EQ(getParentFolder(c.path), c.parent) << c.path;
}

TEST(Paths, ExecutablePathIsTheRunningProgram)
{
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(getExecutablePath(), std::string(buffer, static_cast<std::size_t>(n)));
}

TEST(Paths, ExecutablePathResolvesRelativeImagesAndDotSegments)
{
    TempFolder folder;
    folder.write("bin/prog", "");
    FakeSystemInfo fake;
    Platform::ScopedService<Platform::SystemInfoService> scoped(fake);

    // Dot segments go even though nothing need exist at this path, so the clean-up works on the
    // text alone.
    fake.image = "/opt/./x/././y/./prog";
    EXPECT_EQ(getExecutablePath(), "/opt/x/y/prog");

    // A relative image is resolved against the current folder, which the whole process shares. The
    // checks up to the restore are EXPECTs, which do not leave the test early, so the old folder
    // is put back even when one fails.
    const std::string cwd = boost::filesystem::current_path().string();
    boost::filesystem::current_path(folder.path());
    fake.image = "bin/prog";
    // The expected side is made canonical as well, since the temporary folder itself may be
    // reached through a symbolic link.
    EXPECT_EQ(getExecutablePath(), boost::filesystem::canonical(folder.file("bin/prog")).string());
    // A relative path that leads to no file comes back as it was given.
    fake.image = "missing/prog";
    EXPECT_EQ(getExecutablePath(), "missing/prog");
    boost::filesystem::current_path(cwd);

    fake.image.reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(getExecutablePath(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dladdr failed\n");
}

TEST(Resources, ProductNameFromTheExecutable)
{
    // The folder and the last extension are cut, and then the exact name "Velden Deck 3" turns
    // into "Velden Deck 4". So "Velden Deck 3.1" loses ".1" as an extension and is renamed, while
    // "Velden Deck 3 beta" is kept. In "/a.b/c.d.e" just ".e" goes.
    struct
    {
        const char* path;
        const char* name;
    } cases[] = {{"/Applications/Velden Deck 3", "Velden Deck 4"},
                 {"/Applications/Velden Deck 3.app", "Velden Deck 4"},
                 {"/x/Velden Deck 3.1", "Velden Deck 4"},
                 {"/x/Velden Deck 3 beta", "Velden Deck 3 beta"},
                 {"/usr/bin/Updater", "Updater"},
                 {"/a.b/c.d.e", "c.d"},
                 {"noslash.bin", "noslash"}};
    for (const auto& c : cases)
        EXPECT_EQ(Resources::productNameFromPath(c.path), c.name) << c.path;
}

TEST(Resources, ConstructionLogsAndStripsTheDataFolder)
{
    // Opened before the Resources object, because some of the expected lines come from its
    // constructor.
    LogCapture capture({"description"});
    FakeSystemInfo fake;
    fake.image = "/opt/Velden Deck 3.app";
    Platform::ScopedService<Platform::SystemInfoService> scoped(fake);
    Resources resources;
    // The getter gives the folder without its final slash, while the log line below still shows
    // "/Library/".
    EXPECT_EQ(resources.getProgramDataPath(), "/Library");
    EXPECT_EQ(resources.getProductName(), "Velden Deck 4");
    EXPECT_EQ(resources.getResourcesFolder(), "");
    EXPECT_TRUE(capture.contains("| info    | [CONF] ProgramData Path : /Library/\n"));
    EXPECT_TRUE(capture.contains("| notice  | [CONF] GetDyLibFullPath filename:/opt/Velden Deck 3.app\n"));
    EXPECT_TRUE(capture.contains("| notice  | [CONF] productname:Velden Deck 4\n"));
    EXPECT_TRUE(capture.contains("| error   | Resources Folder not yet defined\n"));
}

TEST(Resources, MissingExecutablePathLeavesTheNameEmpty)
{
    LogCapture capture({"description"});
    FakeSystemInfo fake;
    // The fake's image is left unset, so no executable path can be found.
    Platform::ScopedService<Platform::SystemInfoService> scoped(fake);
    testing::internal::CaptureStderr();
    Resources resources;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(resources.getProductName(), "");
    EXPECT_TRUE(capture.contains("| [CONF] DyLibFullPath not found - Path : \n"));
}

TEST(Resources, SingletonIsCreatedOnce)
{
    Resources& a = CSingleton<Resources>::getInstance();
    Resources& b = CSingleton<Resources>::getInstance();
    EXPECT_EQ(&a, &b);
    CSingleton<Resources>::destroyInstance();
    EXPECT_FALSE(CSingleton<Resources>::exists());
    // Destroying when there is no instance must do nothing; `a` and `b` already dangle here.
    CSingleton<Resources>::destroyInstance();
}

TEST(Singleton, ConcurrentFirstUseCreatesOneInstance)
{
    struct Counted
    {
        Counted() { ++constructed(); }
        // A local class cannot have static data members, so the counter lives in a static
        // function.
        static std::atomic<int>& constructed()
        {
            static std::atomic<int> n{0};
            return n;
        }
    };
    std::vector<std::thread> threads;
    // Sized before the threads start: each one writes its own element and the vector never grows,
    // so no lock is needed.
    std::vector<Counted*> seen(16);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&seen, i] { seen[static_cast<std::size_t>(i)] = &CSingleton<Counted>::getInstance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Counted::constructed().load(), 1);
    for (Counted* p : seen)
        EXPECT_EQ(p, seen.front());
    // Comes after the comparisons, as the pointers in `seen` end with the instance.
    CSingleton<Counted>::destroyInstance();
}

namespace {
// Makes a timer with a known duration, so that the test need not sleep and can expect exact
// numbers.
class StartedEarlier : public CTiming
{
public:
    StartedEarlier(std::int32_t unit, std::chrono::nanoseconds ago)
        : CTiming("Complete Scan", LogLevel::Info, unit, "timing")
    {
        // One clock reading serves both ends; a second one would add the time between the two
        // calls to `ago`.
        const auto now = Clock::now();
        setStart(now - ago);
        setStop(now);
    }
};
} // namespace

TEST(Timing, ReportsTruncatedElapsedTimeInItsUnit)
{
    LogCapture capture({"timing"});
    {
        StartedEarlier micro(0, std::chrono::nanoseconds(2500000));
        EXPECT_STREQ(micro.unitName(), "micros");
    }
    {
        // 15,999,999 ns is one nanosecond short of 16 ms and must be reported as 15, which
        // rounding would miss.
        StartedEarlier milli(1, std::chrono::nanoseconds(15999999));
        EXPECT_STREQ(milli.unitName(), "ms");
    }
    EXPECT_TRUE(capture.contains("| timing      | info    | Complete Scan : 2500 micros\n"));
    EXPECT_TRUE(capture.contains("| Complete Scan : 15 ms\n"));
}

TEST(Threads, IdIsTheKernelThreadIdAndNamesReachTheSystem)
{
    EXPECT_EQ(getCurrentThreadId(), static_cast<std::uint64_t>(::syscall(SYS_gettid)));
    std::uint64_t other = 0;
    std::string comm;
    std::thread t([&] {
        other = getCurrentThreadId();
        setCurrentThreadName("download worker with a long name");
        // Read inside the thread, because its entry under /proc/self/task goes away when it ends.
        std::ifstream in("/proc/self/task/" + std::to_string(other) + "/comm");
        std::getline(in, comm);
    });
    t.join();
    EXPECT_NE(other, getCurrentThreadId());
    // Linux keeps 15 characters of a thread name, and "download worker" is exactly 15 long.
    EXPECT_EQ(comm, "download worker");
}

TEST(OSVersion, FromTheSystemOrFromThePropertyList)
{
    FakeSystemInfo fake;
    Platform::ScopedService<Platform::SystemInfoService> scoped(fake);
    fake.version = Platform::OperatingSystemVersion{14, 2, 1};
    EXPECT_EQ(getOSVersion(), "14.2.1");

    TempFolder folder;
    // Each call overwrites the same file and returns its path, so a result must be used before the
    // next call.
    const auto plist = [&](const std::string& dict) {
        return folder.write("SystemVersion.plist", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n" + dict +
                                                       "</dict>\n</plist>\n");
    };
    EXPECT_EQ(osVersionFromPlist(plist("<key>ProductVersion</key><string>13.6.1</string>")), "13.6.1");
    // A missing key and a value of the wrong type raise different exceptions.
    EXPECT_THROW(osVersionFromPlist(plist("<key>ProductName</key><string>x</string>")), std::out_of_range);
    EXPECT_THROW(osVersionFromPlist(plist("<key>ProductVersion</key><integer>13</integer>")), std::invalid_argument);
    try
    {
        // A key with no value after it counts as a value that is not a string, not as a missing
        // key.
        osVersionFromPlist(plist("<key>ProductVersion</key>"));
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "ProductVersion is not a string");
    }
    catch (const std::out_of_range& e)
    {
        FAIL() << e.what();
    }
    // A property list without a dictionary, like a missing file below, gives an empty version and
    // no exception.
    EXPECT_EQ(osVersionFromPlist(folder.write("empty.plist", "<plist></plist>")), "");
    EXPECT_EQ(osVersionFromPlist(folder.file("missing.plist")), "");
}
