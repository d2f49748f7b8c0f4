// Whole runs of the real updater on a small disk: a tmpfs of its own, in a mount namespace of its own, that is
// both the download folder and the product's place. An update that fits (just, or with room to spare) is
// installed; one that does not fit ends as a failed update whose line says how much room it needs and where,
// with the product as it was and nothing of the update left on the disk, so that the next run, once room is
// made, installs it.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/Noise.h"
#include "tests/common/TestZip.h"
#include "tests/support/TestHttpServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

const std::string sku = "ROOM";
constexpr std::uint64_t block = 4096; // a tmpfs hands out pages

std::uint64_t Blocks(std::uint64_t bytes) { return (bytes + block - 1) / block * block; }

// A tmpfs of `bytes` mounted (mode 0700) over the folder `mountPoint` in a mount namespace of its own, held by
// a process that sleeps until this object goes. Programs run in that namespace through `enter()`; the test
// sees the tmpfs through `seen()`.
class SmallDisk
{
public:
    SmallDisk(const std::string& mountPoint, std::uint64_t bytes)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        std::vector<std::string> args{"unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
                                      "mount -t tmpfs -o size=\"$1\",mode=0700 tmpfs \"$0\" && echo mounted && "
                                      "exec sleep infinity",
                                      mountPoint, std::to_string(bytes)};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&holder, "/usr/bin/unshare", &actions, nullptr, argv.data(), environ) != 0)
            holder = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        // The holder keeps the pipe open: its first line is all there is to read.
        std::string said;
        char byte = 0;
        while (said.size() < 16 && (said.empty() || said.back() != '\n') && ::read(ends[0], &byte, 1) == 1)
            said += byte;
        ::close(ends[0]);
        mounted = holder > 0 && said == "mounted\n";
    }
    ~SmallDisk()
    {
        if (holder <= 0)
            return;
        ::kill(holder, SIGTERM);
        int status = 0;
        ::waitpid(holder, &status, 0);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ready() const { return mounted; }
    // `path` as the namespace sees it.
    std::string seen(const std::string& path) const { return "/proc/" + std::to_string(holder) + "/root" + path; }
    std::vector<std::string> enter() const { return {"nsenter", "-t", std::to_string(holder), "-m", "--"}; }

private:
    pid_t holder = -1;
    bool mounted = false;
};

// The release 2.0: a few files that do not deflate and some small ones, in `Product/` and `Product/lib/`.
std::map<std::string, std::string> NewRelease()
{
    std::map<std::string, std::string> files{{"version", "2.0"}};
    for (int i = 0; i < 3; ++i)
        files["big" + std::to_string(i)] = Noise(600000, static_cast<unsigned>(i));
    for (int i = 0; i < 10; ++i)
        files["lib/small" + std::to_string(i)] = std::string(3000 + i, static_cast<char>('a' + i));
    return files;
}

const std::map<std::string, std::string> oldRelease{{"version", "1.0"}, {"big0", "old big0"}, {"mine", "the user's"}};

// What the release takes on a disk that hands out whole blocks: its download, its unpacked files and their
// two folders, and a little for the bookkeeping around them (the download's confirmation, the staging folder
// and its commit journal).
struct ReleaseRoom
{
    std::uint64_t download = 0;
    std::uint64_t tree = 0;
    std::uint64_t bookkeeping = 8 * block;
    std::uint64_t all() const { return download + tree + bookkeeping; }
};

std::uint64_t FreeRoom(const std::string& path)
{
    struct statvfs info{};
    return ::statvfs(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize : 0;
}

// Takes `bytes` of the disk that holds `path` in the file `path`.
void Take(const std::string& path, std::uint64_t bytes)
{
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0) << path;
    EXPECT_EQ(::posix_fallocate(file, 0, static_cast<off_t>(bytes)), 0) << bytes << " bytes in " << path;
    ::close(file);
}

// Takes every block left on the disk that holds `path` in the file `path`, as much as there is at the time:
// the updater may write meanwhile.
void Fill(const std::string& path)
{
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0) << path;
    const std::string page(block, 'f');
    while (::write(file, page.data(), page.size()) > 0)
    {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(file);
}

struct RoomCase
{
    const char* name;
    // The room free on the disk when the run starts.
    std::function<std::uint64_t(const ReleaseRoom&)> room;
    bool installed;
    // Whether the installer is fetched at all: a disk that cannot even hold it is known before.
    bool fetched = true;
    // The disk fills up (another program takes every block left) while the installer downloads.
    bool fillsWhileDownloading = false;
    // Once it failed, just as much room is made as its line says it lacks (rather than all of it).
    bool makesJustTheRoomItNames = false;
};

void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.name; }

class DiskRoomRun : public UpdaterRunFixture, public ::testing::WithParamInterface<RoomCase>
{
protected:
    TestHttpServer server;
    const std::string installerPath = "/files/" + sku + ".zip";
    const std::string downloads = folder.file("downloads");
    const std::map<std::string, std::string> release = NewRelease();
    ReleaseRoom room;

    void SetUp() override
    {
        UpdaterRunFixture::SetUp();
        TestZip zip;
        zip.folder("Product/");
        zip.folder("Product/lib/");
        for (const auto& [name, content] : release)
        {
            zip.deflatedFile("Product/" + name, content);
            room.tree += Blocks(content.size());
        }
        room.tree += 2 * block;
        const std::string bytes = zip.bytes();
        room.download = Blocks(bytes.size());
        server.addFile(installerPath, bytes);
        server.addFile("/api/resources/soft/" + sku + "/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"" + sku + "\", \"permalink\": \"" +
                           server.url(installerPath) +
                           "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", "
                           "\"size\": \"" + std::to_string(bytes.size()) + "\", \"checksum\": \"" + Md5Of(bytes) +
                           "\"}]}");
        fs::create_directories(downloads);
    }

    // The disk (`seen` from here) holds the old release and a filler that leaves `free` bytes free.
    void arrange(const std::string& seen, std::uint64_t free) const
    {
        fs::create_directories(seen + "/Product");
        for (const auto& [name, content] : oldRelease)
            std::ofstream(seen + "/Product/" + name) << content;
        const std::uint64_t before = FreeRoom(seen);
        ASSERT_GE(before, free);
        Take(seen + "/filler", before - free);
        ASSERT_EQ(FreeRoom(seen), free);
    }

    // Runs the updater while another program takes every block left on the disk once the download has begun;
    // that program's file goes once the run has ended.
    ChildResult runFillingTheDisk(const SmallDisk& disk, const std::string& seen)
    {
        Behaviour held;
        held.holdAfter = 256 * 1024;
        server.setBehaviour(installerPath, held);
        std::thread filling([&] {
            EXPECT_TRUE(heldAfter(held.holdAfter)) << "the download began";
            Fill(seen + "/more-filler");
            server.releaseHeld();
        });
        const ChildResult result = run(disk);
        filling.join();
        fs::remove(seen + "/more-filler");
        return result;
    }

    // Makes room on the disk: `bytes` of the filler (rounded up to blocks), or all of it when 0.
    static void makeRoom(const std::string& seen, std::uint64_t bytes)
    {
        const std::string filler = seen + "/filler";
        if (bytes == 0 || bytes >= fs::file_size(filler))
            fs::remove(filler);
        else
            fs::resize_file(filler, fs::file_size(filler) - bytes);
    }

    // The old release with the new one's files over it: what an install leaves.
    std::map<std::string, std::string> updated() const
    {
        std::map<std::string, std::string> files = oldRelease;
        for (const auto& [name, content] : release)
            files[name] = content;
        return files;
    }

    ChildResult run(const SmallDisk& disk) const
    {
        std::vector<std::string> args = disk.enter();
        const std::vector<std::string> updaterArgs = arguments(sku, server.baseUrl());
        args.push_back(updater);
        args.insert(args.end(), updaterArgs.begin() + 1, updaterArgs.end());
        return runChild("/usr/bin/nsenter", args, environment());
    }

    std::size_t installerRequests() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.uri == installerPath ? 1 : 0;
        return n;
    }

    // Waits (up to 30 s) until the server holds the installer's answer after `bytes` body bytes.
    bool heldAfter(std::int64_t bytes) const
    {
        for (int i = 0; i < 600; ++i)
        {
            for (const RecordedRequest& r : server.requests())
            {
                if (r.uri == installerPath && r.bodyBytesSent >= bytes)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

// Every file below `folder` with its content.
std::map<std::string, std::string> Files(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (fs::recursive_directory_iterator it(folder), end; fs::exists(folder) && it != end; ++it)
    {
        if (fs::is_regular_file(fs::symlink_status(it->path())))
            files[it->path().lexically_relative(folder).string()] = readWholeFile(it->path().string());
    }
    return files;
}

// The names in `folder` other than the product, the filler and the updater's lock of the product.
std::set<std::string> Left(const std::string& folder)
{
    std::set<std::string> names;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
    {
        const std::string name = it->path().filename().string();
        if (name != "Product" && name != "filler" && name != ".updating-soft-" + sku)
            names.insert(name);
    }
    return names;
}

// How many bytes the reason line says the update lacks ("..., 69.7 kB more than is free."), as an upper
// bound (the line rounds up); 0 when it does not say.
std::uint64_t MissingRoom(const std::string& reason)
{
    const std::size_t end = reason.rfind(" more than is free.");
    const std::size_t start = reason.rfind(", ", end);
    if (end == std::string::npos || start == std::string::npos)
        return 0;
    std::istringstream size(reason.substr(start + 2, end - start - 2));
    double value = 0;
    std::string unit;
    size >> value >> unit;
    const std::map<std::string, double> units{{"bytes", 1}, {"byte", 1}, {"kB", 1e3}, {"MB", 1e6}, {"GB", 1e9}};
    const auto found = units.find(unit);
    return found == units.end() ? 0 : static_cast<std::uint64_t>(value * found->second + 0.5);
}

// The line that tells why the update was not installed, or empty.
std::string ReasonLine(const std::string& errors)
{
    const std::size_t at = errors.find("Update of " + sku + " ");
    return at == std::string::npos ? std::string() : errors.substr(at, errors.find('\n', at) - at);
}

TEST_P(DiskRoomRun, InstallsWhatFitsAndLeavesNothingOfWhatDoesNot)
{
    const RoomCase& c = GetParam();
    SmallDisk disk(downloads, 3 * room.all() + 64 * block);
    ASSERT_TRUE(disk.ready()) << "a tmpfs in a mount namespace of its own (this test runs as the administrator)";
    const std::string seen = disk.seen(downloads);
    arrange(seen, c.room(room));

    const ChildResult first = c.fillsWhileDownloading ? runFillingTheDisk(disk, seen) : run(disk);

    EXPECT_EQ(first.exitCode, 7) << "the process became the product; " << first.output << first.errors;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(c.installed)) << first.errors;
    EXPECT_EQ(installerRequests(), c.fetched ? 1u : 0u);
    EXPECT_EQ(Left(seen), std::set<std::string>()) << "nothing of the update is left on the disk";
    if (c.installed)
    {
        EXPECT_EQ(ReasonLine(first.errors), "") << first.errors;
        EXPECT_TRUE(Files(seen + "/Product") == updated()) << "the release is installed";
        return;
    }
    const std::string reason = ReasonLine(first.errors);
    EXPECT_EQ(reason.rfind("Update of " + sku + " to version 2.0 failed: there is not enough room in \"" + downloads +
                               "\": the update needs ",
                           0),
              0u)
        << first.errors;
    // (How much room a disk that another program filled lacks is what it lacks once the update is gone.)
    EXPECT_TRUE(c.fillsWhileDownloading || reason.find(" more than is free.") != std::string::npos) << reason;
    EXPECT_TRUE(Files(seen + "/Product") == oldRelease) << "the product is as it was";

    // Room is made: the next run installs the update.
    const std::uint64_t missing = MissingRoom(reason);
    ASSERT_TRUE(missing > 0 || !c.makesJustTheRoomItNames) << reason;
    makeRoom(seen, c.makesJustTheRoomItNames ? Blocks(missing) : 0);
    fs::remove(dump);
    const ChildResult second = run(disk);
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true)) << second.errors;
    EXPECT_EQ(ReasonLine(second.errors), "") << second.errors;
    EXPECT_TRUE(Files(seen + "/Product") == updated()) << "the release is installed";
    EXPECT_EQ(Left(seen), std::set<std::string>());
}

const std::vector<RoomCase> roomCases = {
    {"LessThanItsDownload", [](const ReleaseRoom& r) { return r.download / 2 / block * block; }, false, false},
    // Room for the download, and for most of its unpacked files but not all; then as much room is made as
    // the line says the update lacks, which is enough.
    {"ShortOfTheUnpackedFiles", [](const ReleaseRoom& r) { return r.download + r.tree - 16 * block; }, false, true,
     false, true},
    {"JustTheRelease", [](const ReleaseRoom& r) { return r.all(); }, true},
    {"TwiceTheRelease", [](const ReleaseRoom& r) { return 2 * r.all(); }, true},
    {"FullDuringTheDownload", [](const ReleaseRoom& r) { return 2 * r.all(); }, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Runs, DiskRoomRun, ::testing::ValuesIn(roomCases),
                         [](const ::testing::TestParamInfo<RoomCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace Corvane::Testing
