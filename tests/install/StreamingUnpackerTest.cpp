#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "updatemanager/src/archive/StreamingUnpacker.h"
#include "updatemanager/src/model/GrowingFile.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::ArchiveLimits;
using UpdateManager::GrowingFile;
using UpdateManager::StreamingUnpacker;

constexpr std::size_t localHeaderSize = 30;

// Everything below `folder`: a file's content, "/" for a folder.
std::map<std::string, std::string> Tree(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
    {
        const std::string path = it->path().lexically_relative(folder).string();
        tree[path] = fs::is_directory(it->symlink_status()) ? "/" : readWholeFile(it->path().string());
    }
    return tree;
}

// The paths where two trees differ, with the size of each side's content ("-" where missing): empty when
// they are the same (contents are far too long to print).
std::string Difference(const std::map<std::string, std::string>& actual,
                       const std::map<std::string, std::string>& expected)
{
    auto size = [](const std::map<std::string, std::string>& tree, const std::string& path) {
        const auto found = tree.find(path);
        return found == tree.end() ? std::string("-") : std::to_string(found->second.size());
    };
    std::set<std::string> paths;
    for (const auto* tree : {&actual, &expected})
        for (const auto& entry : *tree)
            paths.insert(entry.first);
    std::string differences;
    for (const std::string& path : paths)
    {
        if (actual.count(path) == 0 || expected.count(path) == 0 || actual.at(path) != expected.at(path))
            differences += path + " (" + size(actual, path) + " bytes, expected " + size(expected, path) + ")\n";
    }
    return differences;
}

// Where each local header of `archive` starts, found by walking from one to the next (sizes in its header).
std::vector<std::uint64_t> HeaderOffsets(const std::string& archive)
{
    auto number = [&](std::size_t at, int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(archive[at + i])) << (8 * i);
        return value;
    };
    std::vector<std::uint64_t> offsets;
    for (std::size_t at = 0; archive.compare(at, 4, "PK\3\4") == 0;)
    {
        offsets.push_back(at);
        const bool described = (number(at + 6, 2) & 8) != 0;
        at += localHeaderSize + number(at + 26, 2) + number(at + 28, 2) + number(at + 18, 4) + (described ? 16 : 0);
    }
    return offsets;
}

// Where the archive's directory starts, as its end record says.
std::uint64_t DirectoryOffset(const std::string& archive)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(archive[archive.size() - 6 + i])) << (8 * i);
    return value;
}

void Put(std::string& bytes, std::size_t at, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Letters that deflate to about half their size.
std::string Content(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>('a' + random() % 16);
    return bytes;
}

// A download into a file of a temporary folder, written the way the downloader writes: bytes at their
// offsets, the GrowingFile told after each piece.
class Download
{
public:
    explicit Download(const TempFolder& folder) : path(folder.file("download.zip"))
    {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(descriptor, 0);
    }
    ~Download() { ::close(descriptor); }

    // Writes `bytes[from, to)` (up to their end).
    void write(const std::string& bytes, std::size_t from, std::size_t to, std::size_t piece)
    {
        to = std::min(to, bytes.size());
        for (std::size_t at = from; at < to; at += piece)
        {
            const std::size_t count = std::min(piece, to - at);
            ASSERT_EQ(::pwrite(descriptor, bytes.data() + at, count, static_cast<off_t>(at)),
                      static_cast<ssize_t>(count));
            file->grew(at + count);
        }
    }
    // A new generation keeping `kept` bytes; the rest of the file goes.
    void restart(std::uint64_t kept)
    {
        file->restart(kept);
        ASSERT_EQ(::ftruncate(descriptor, static_cast<off_t>(kept)), 0);
    }

    const std::string path;
    const std::shared_ptr<GrowingFile> file = std::make_shared<GrowingFile>();

private:
    int descriptor = -1;
};

// An unpacker following a download into a staging folder, both in one temporary folder.
struct Streaming
{
    explicit Streaming(std::uint64_t archiveSize, const ArchiveLimits& limits = {})
        : download(folder), staging(folder.file("staging")),
          unpacker(download.file, download.path, staging, limits, archiveSize)
    {
        fs::create_directory(staging);
        unpacker.start();
    }
    // Waits (as long as it takes) until the unpacker wrote at least `bytes`.
    void waitForWritten(std::uint64_t bytes) const
    {
        while (unpacker.bytesWritten() < bytes)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Nothing but the download and the staging folder in the temporary folder.
    void expectNothingOutside() const
    {
        std::set<std::string> names;
        for (fs::directory_iterator it(folder.path()), end; it != end; ++it)
            names.insert(it->path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"download.zip", "staging"}));
    }

    TempFolder folder;
    Download download;
    const std::string staging;
    StreamingUnpacker unpacker;
};

// The whole of `archive` streamed in pieces of `piece` bytes from a writer thread.
StreamingUnpacker::Result StreamWhole(Streaming& streaming, const std::string& archive, std::size_t piece)
{
    std::thread writer([&] {
        streaming.download.write(archive, 0, archive.size(), piece);
        streaming.download.file->ended(archive.size());
    });
    writer.join();
    return streaming.unpacker.finish();
}

std::vector<std::string> Names(const StreamingUnpacker::Result& result)
{
    std::vector<std::string> names;
    for (const UpdateManager::StreamedEntry& entry : result.entries)
        names.push_back(entry.name);
    return names;
}

// The paths that entries of these names make: each with its parents.
std::set<std::string> Places(const std::vector<std::string>& names)
{
    std::set<std::string> places;
    for (const std::string& name : names)
    {
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            places.insert(name.substr(0, slash));
        if (name.back() != '/')
            places.insert(name);
    }
    return places;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& tree)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : tree)
        keys.insert(key);
    return keys;
}

class StreamWholeArchive : public ::testing::TestWithParam<std::size_t>
{
};

// Stored and deflated files, empty ones and folders come out whole however the download cuts the archive,
// files with mode 0600 until they are committed, and the unpacker stops at the directory.
TEST_P(StreamWholeArchive, StagesEveryEntry)
{
    TestZip zip;
    zip.folder("App/");
    zip.file("App/readme", "read me\n");
    zip.deflatedFile("App/lib/data.bin", Content(90000, 1));
    zip.file("App/empty", "");
    zip.deflatedFile("App/zero", "");
    zip.folder("App/Hollow/");
    zip.file("App/lib/raw", Content(70000, 2));
    const std::string archive = zip.bytes();

    Streaming streaming(archive.size());
    const StreamingUnpacker::Result result = StreamWhole(streaming, archive, GetParam());

    EXPECT_FALSE(result.failed);
    EXPECT_TRUE(result.complete) << result.stopReason;
    EXPECT_EQ(result.stoppedAt, DirectoryOffset(archive));
    EXPECT_EQ(Names(result), (std::vector<std::string>{"App/", "App/readme", "App/lib/data.bin", "App/empty",
                                                       "App/zero", "App/Hollow/", "App/lib/raw"}))
        << result.stopReason;
    EXPECT_EQ(result.entries[2].method, 8);
    EXPECT_EQ(result.entries[2].headerOffset, HeaderOffsets(archive)[2]);
    const std::map<std::string, std::string> expected{
        {"App", "/"},      {"App/readme", "read me\n"}, {"App/lib", "/"},    {"App/lib/data.bin", Content(90000, 1)},
        {"App/empty", ""}, {"App/zero", ""},            {"App/Hollow", "/"}, {"App/lib/raw", Content(70000, 2)}};
    EXPECT_EQ(Difference(Tree(streaming.staging), expected), "");
    struct stat info{};
    ASSERT_EQ(::stat((streaming.staging + "/App/lib/raw").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(streaming.unpacker.bytesWritten(), 8u + 90000 + 70000);
    streaming.expectNothingOutside();
}

INSTANTIATE_TEST_SUITE_P(Pieces, StreamWholeArchive, ::testing::Values(1, 7, 4096, 65536, 1 << 20));

// Entries of a few MB written in small pieces are inflated while they arrive and come out whole.
TEST(StreamingUnpacker, UnpacksBigEntriesWrittenInSmallPieces)
{
    TestZip zip;
    zip.deflatedFile("big/packed", Content(4 * 1024 * 1024, 3));
    zip.file("big/stored", Content(3 * 1024 * 1024 + 17, 4));
    const std::string archive = zip.bytes();

    Streaming streaming(archive.size());
    const StreamingUnpacker::Result result = StreamWhole(streaming, archive, 1000);

    EXPECT_TRUE(result.complete) << result.stopReason;
    const std::map<std::string, std::string> tree = Tree(streaming.staging);
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_TRUE(tree.at("big/packed") == Content(4 * 1024 * 1024, 3));
    EXPECT_TRUE(tree.at("big/stored") == Content(3 * 1024 * 1024 + 17, 4));
}

struct StopCase
{
    const char* name;
    std::function<void(TestZip&)> add;              // entries between "first" and "last"
    std::vector<std::string> staged;                // names of the entries staged
    std::size_t stopsAt;                            // index of the local header it stops at
    std::string reason;
    bool failed = false;
    std::function<void(std::string&, const std::vector<std::uint64_t>&)> patch = nullptr; // the archive's bytes
    std::function<void(ArchiveLimits&)> limit = nullptr;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StreamStops : public ::testing::TestWithParam<StopCase>
{
};

// An entry that cannot be settled from its local header stops the streaming at that header, and damaged data
// fails it; either way nothing of that entry or after it is staged, and nothing is written outside staging.
TEST_P(StreamStops, AtTheEntryItCannotSettle)
{
    const StopCase& c = GetParam();
    TestZip zip;
    zip.file("first", "one");
    c.add(zip);
    zip.file("last", "two");
    std::string archive = zip.bytes();
    const std::vector<std::uint64_t> offsets = HeaderOffsets(archive);
    if (c.patch)
        c.patch(archive, offsets);
    ArchiveLimits limits;
    if (c.limit)
        c.limit(limits);

    Streaming streaming(archive.size(), limits);
    const StreamingUnpacker::Result result = StreamWhole(streaming, archive, 5);

    EXPECT_EQ(Names(result), c.staged) << result.stopReason;
    EXPECT_EQ(result.stoppedAt, offsets[c.stopsAt]);
    EXPECT_NE(result.stopReason.find(c.reason), std::string::npos) << result.stopReason;
    EXPECT_EQ(result.failed, c.failed);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(Keys(Tree(streaming.staging)), Places(c.staged));
    streaming.expectNothingOutside();
}

// Adds a stored file.
auto Stored(std::string name, std::string content = "x")
{
    return [name, content](TestZip& zip) { zip.file(name, content); };
}

// Sets the `count`-byte field at `field` of the local header at `header`.
void PutAt(std::string& bytes, std::uint64_t header, std::size_t field, std::uint64_t value, int count = 2)
{
    Put(bytes, static_cast<std::size_t>(header + field), value, count);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, StreamStops,
    ::testing::Values(
        StopCase{"DataDescriptor", [](TestZip& zip) { zip.describedFile("described", "text"); }, {"first"}, 1,
                 "follow its data"},
        StopCase{"Encrypted", [](TestZip& zip) { zip.encryptedFile("secret", "text"); }, {"first"}, 1, "encrypted"},
        StopCase{"OtherMethod", Stored("bzipped"), {"first"}, 1, "other than deflate (12)", false,
                 [](std::string& bytes, const auto& at) { PutAt(bytes, at[1], 8, 12); }},
        StopCase{"Zip64SizesMissing", Stored("huge"), {"first"}, 1, "ZIP64", false,
                 [](std::string& bytes, const auto& at) {
                     PutAt(bytes, at[1], 18, 0xFFFFFFFF, 4);
                     PutAt(bytes, at[1], 22, 0xFFFFFFFF, 4);
                 }},
        StopCase{"PastTheEnd", Stored("long"), {"first"}, 1, "past the end", false,
                 [](std::string& bytes, const auto& at) {
                     PutAt(bytes, at[1], 18, 0x7FFFFFFF, 4);
                     PutAt(bytes, at[1], 22, 0x7FFFFFFF, 4);
                 }},
        StopCase{"NoHeader", Stored("lost"), {"first"}, 1, "no entry starts", false,
                 [](std::string& bytes, const auto& at) { PutAt(bytes, at[1], 0, 0x08074b50, 4); }},
        StopCase{"ParentName", Stored("../evil"), {"first"}, 1, "leaves the destination"},
        StopCase{"ClimbingName", Stored("a/../../evil"), {"first"}, 1, "leaves the destination"},
        StopCase{"AbsoluteName", Stored("/evil"), {"first"}, 1, "leaves the destination"},
        StopCase{"Backslash", Stored("a\\evil"), {"first"}, 1, "leaves the destination"},
        StopCase{"Drive", Stored("C:evil"), {"first"}, 1, "leaves the destination"},
        StopCase{"ZeroByte", Stored(std::string("evil\0.txt", 9)), {"first"}, 1, "zero byte"},
        StopCase{"SamePlace", Stored("first", "again"), {"first"}, 1, "place of an earlier entry"},
        StopCase{"SamePlaceDotted", Stored("./first", "again"), {"first"}, 1, "place of an earlier entry"},
        StopCase{"CaseOnly", Stored("FIRST"), {"first"}, 1, "differs only in case"},
        StopCase{"BelowFile", Stored("first/inner"), {"first"}, 1, "below the file first"},
        StopCase{"FileOnFolder",
                 [](TestZip& zip) {
                     zip.file("dir/x", "x");
                     zip.file("dir", "y");
                 },
                 {"first", "dir/x"}, 2, "has the folder dir"},
        StopCase{"FolderTwice",
                 [](TestZip& zip) {
                     zip.folder("d/");
                     zip.folder("d/");
                 },
                 {"first", "d/"}, 2, "place of an earlier entry"},
        StopCase{"TooManyEntries", Stored("second"), {"first", "second"}, 2, "more than 2 entries", false, nullptr,
                 [](ArchiveLimits& limits) { limits.maxEntries = 2; }},
        StopCase{"ExpandsTooFar",
                 [](TestZip& zip) { zip.deflatedFile("zeros", std::string(100000, '\0')); }, {"first"}, 1,
                 "unpacks to 100000 bytes", false, nullptr,
                 [](ArchiveLimits& limits) {
                     limits.entryRatioFloor = 1000;
                     limits.maxRatio = 10;
                 }},
        StopCase{"OverTheTotal", Stored("big", std::string(20, 'b')), {"first"}, 1, "more than 10 bytes", false,
                 nullptr, [](ArchiveLimits& limits) { limits.maxTotalSize = 10; }},
        StopCase{"BadCrc", Stored("damaged", std::string(100000, 'd')), {"first"}, 1, "checksum", true,
                 [](std::string& bytes, const auto& at) { PutAt(bytes, at[1], 14, 0x12345678, 4); }},
        StopCase{"DamagedDeflate", [](TestZip& zip) { zip.deflatedFile("packed", Content(100000, 5)); }, {"first"},
                 1, "damaged", true,
                 [](std::string& bytes, const auto& at) { PutAt(bytes, at[1], localHeaderSize + 6, 0xFF, 1); }}),
    [](const auto& naming) { return std::string(naming.param.name); });

struct RestartCase
{
    const char* name;
    // The bytes the first generation writes up to `until`, the generation it keeps, and the bytes the
    // unpacker must have written before the restart, from the true archive and its header offsets.
    std::function<std::string(const std::string&)> firstBytes;
    std::function<std::uint64_t(const std::vector<std::uint64_t>&)> until;
    std::function<std::uint64_t(const std::vector<std::uint64_t>&)> kept;
    std::uint64_t writtenBefore;
    bool abandoned = false; // the first generation gives up before the restart (a paused download)
};

void PrintTo(const RestartCase& c, std::ostream* out) { *out << c.name; }

class StreamRestart : public ::testing::TestWithParam<RestartCase>
{
};

constexpr std::size_t firstSize = 100000;
constexpr std::size_t secondSize = 300000;

std::string TrueArchive()
{
    TestZip zip;
    zip.file("one", Content(firstSize, 6));
    zip.file("dir/two", Content(secondSize, 7));
    zip.deflatedFile("dir/three", Content(200000, 8));
    return zip.bytes();
}

// The true archive with its bytes from `from` on replaced: what a broken connection wrote before the restart.
std::function<std::string(const std::string&)> GarbledFrom(std::function<std::uint64_t(const std::string&)> from)
{
    return [from](const std::string& archive) {
        std::string bytes = archive;
        for (std::size_t i = static_cast<std::size_t>(from(archive)); i < bytes.size(); ++i)
            bytes[i] = 'X';
        return bytes;
    };
}

// Data of the local header at `index`, `plus` bytes into it.
std::uint64_t DataAt(const std::vector<std::uint64_t>& offsets, std::size_t index, std::size_t name, std::size_t plus)
{
    return offsets[index] + localHeaderSize + name + plus;
}

// A new generation drops what it does not keep and unpacks it again from its bytes: the first generation
// writes wrong bytes after what the second keeps, so that only bytes read again give the true tree.
TEST_P(StreamRestart, UnpacksAgainWhatTheNewGenerationDoesNotKeep)
{
    const RestartCase& c = GetParam();
    const std::string archive = TrueArchive();
    const std::vector<std::uint64_t> offsets = HeaderOffsets(archive);
    const std::string first = c.firstBytes(archive);

    Streaming streaming(archive.size());
    streaming.download.write(first, 0, static_cast<std::size_t>(c.until(HeaderOffsets(first))), 4096);
    streaming.waitForWritten(c.writtenBefore);
    if (c.abandoned)
        streaming.download.file->abandon();
    const std::uint64_t kept = c.kept(offsets);
    streaming.download.restart(kept);
    streaming.download.write(archive, static_cast<std::size_t>(kept), archive.size(), 4096);
    streaming.download.file->ended(archive.size());
    const StreamingUnpacker::Result result = streaming.unpacker.finish();

    EXPECT_TRUE(result.complete) << result.stopReason;
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.generation, 1u);
    EXPECT_EQ(Names(result), (std::vector<std::string>{"one", "dir/two", "dir/three"})) << result.stopReason;
    const std::map<std::string, std::string> tree = Tree(streaming.staging);
    EXPECT_EQ(Keys(tree), (std::set<std::string>{"one", "dir", "dir/two", "dir/three"})) << result.stopReason;
    EXPECT_TRUE(tree.count("dir/two") != 0 && tree.at("dir/two") == Content(secondSize, 7));
    EXPECT_TRUE(tree.count("one") != 0 && tree.at("one") == Content(firstSize, 6));
    EXPECT_EQ(streaming.unpacker.bytesWritten(), firstSize + secondSize + 200000);
}

INSTANTIATE_TEST_SUITE_P(
    Generations, StreamRestart,
    ::testing::Values(
        // It staged "one" and wrote wrong bytes of "dir/two": "one" stays, "dir/two" is unpacked again.
        RestartCase{"KeptInsideSecondEntry",
                    GarbledFrom([](const std::string& a) { return DataAt(HeaderOffsets(a), 1, 7, 1000); }),
                    [](const auto& at) { return DataAt(at, 1, 7, 200000); },
                    [](const auto& at) { return DataAt(at, 1, 7, 1000); }, firstSize + 65536},
        // The same after the download was paused: the unpacker waits on and takes the new generation.
        RestartCase{"PausedThenKeptInsideSecondEntry",
                    GarbledFrom([](const std::string& a) { return DataAt(HeaderOffsets(a), 1, 7, 1000); }),
                    [](const auto& at) { return DataAt(at, 1, 7, 200000); },
                    [](const auto& at) { return DataAt(at, 1, 7, 1000); }, firstSize + 65536, true},
        // It wrote wrong bytes of "one", which it would fail on; all is unpacked again.
        RestartCase{"KeptInsideFirstEntry",
                    GarbledFrom([](const std::string& a) { return DataAt(HeaderOffsets(a), 0, 3, 500); }),
                    [](const auto& at) { return DataAt(at, 0, 3, 80000); },
                    [](const auto& at) { return DataAt(at, 0, 3, 500); }, 65536},
        // It staged a whole other archive, up to its directory: every bit of it goes.
        RestartCase{"KeptNothing",
                    [](const std::string&) {
                        TestZip other;
                        other.file("old/a", Content(5000, 9));
                        other.folder("old/empty/");
                        other.deflatedFile("old/b", Content(7000, 10));
                        return other.bytes();
                    },
                    [](const auto&) { return std::uint64_t{1} << 40; }, [](const auto&) { return 0u; }, 12000}),
    [](const auto& naming) { return std::string(naming.param.name); });

class StreamCancel : public ::testing::TestWithParam<bool>
{
};

// Cancelled while it waits for bytes, also of a download that was abandoned, it returns what it staged and
// leaves nothing of the entry it was in.
TEST_P(StreamCancel, StopsWhileWaitingForBytes)
{
    const std::string archive = TrueArchive();
    const std::vector<std::uint64_t> offsets = HeaderOffsets(archive);
    Streaming streaming(archive.size());
    streaming.download.write(archive, 0, static_cast<std::size_t>(DataAt(offsets, 1, 7, 70000)), 4096);
    streaming.waitForWritten(firstSize + 65536);
    if (GetParam())
        streaming.download.file->abandon();
    streaming.unpacker.cancel();
    const StreamingUnpacker::Result result = streaming.unpacker.finish();

    EXPECT_EQ(Names(result), std::vector<std::string>{"one"});
    EXPECT_EQ(result.stoppedAt, offsets[1]);
    EXPECT_EQ(result.stopReason, "cancelled");
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(Keys(Tree(streaming.staging)), std::set<std::string>{"one"});
    EXPECT_EQ(streaming.unpacker.bytesWritten(), firstSize);
}

INSTANTIATE_TEST_SUITE_P(Downloads, StreamCancel, ::testing::Values(false, true),
                         [](const auto& naming) { return std::string(naming.param ? "Abandoned" : "Growing"); });

struct EndCase
{
    const char* name;
    std::function<std::uint64_t(const std::vector<std::uint64_t>&)> size; // of the file when it ends
    std::string reason;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class StreamEndsEarly : public ::testing::TestWithParam<EndCase>
{
};

// A download that ends inside an entry stops the streaming at that entry's header, nothing of it left.
TEST_P(StreamEndsEarly, StopsAtTheEntryItEndsIn)
{
    const std::string archive = TrueArchive();
    const std::vector<std::uint64_t> offsets = HeaderOffsets(archive);
    const std::string cut = archive.substr(0, static_cast<std::size_t>(GetParam().size(offsets)));

    Streaming streaming(archive.size());
    const StreamingUnpacker::Result result = StreamWhole(streaming, cut, 4096);

    EXPECT_EQ(Names(result), std::vector<std::string>{"one"});
    EXPECT_EQ(result.stoppedAt, offsets[1]);
    EXPECT_EQ(result.stopReason, "the archive ends inside " + GetParam().reason);
    EXPECT_FALSE(result.failed);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(Keys(Tree(streaming.staging)), std::set<std::string>{"one"});
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, StreamEndsEarly,
    ::testing::Values(EndCase{"InsideData", [](const auto& at) { return DataAt(at, 1, 7, 150000); },
                              "the entry dir/two"},
                      EndCase{"InsideHeader", [](const auto& at) { return at[1] + 12; },
                              "the record at offset " + std::to_string(HeaderOffsets(TrueArchive())[1])},
                      EndCase{"AtHeader", [](const auto& at) { return at[1]; },
                              "the record at offset " + std::to_string(HeaderOffsets(TrueArchive())[1])}),
    [](const auto& naming) { return std::string(naming.param.name); });

// A tree of folders, empty and big files, packed by the zip tool.
std::string ZipToolArchive(const TempFolder& folder, const std::string& command)
{
    folder.write("Top/readme.txt", "read me\n");
    folder.write("Top/empty", "");
    folder.write("Top/lib/big.txt", Content(1500000, 11));
    folder.write("Top/lib/deep/er/small", Content(300, 12));
    std::string random(200000, '\0');
    std::mt19937 bits(13);
    for (char& byte : random)
        byte = static_cast<char>(bits());
    folder.write("Top/lib/random.bin", random);
    fs::create_directories(folder.file("Top/Hollow"));
    EXPECT_EQ(std::system(("cd '" + folder.path().string() + "' && " + command).c_str()), 0);
    return readWholeFile(folder.file("packed.zip"));
}

class StreamZipTool : public ::testing::TestWithParam<const char*>
{
};

// An archive of the zip tool unpacks to the tree it packed, also with every size in a ZIP64 field.
TEST_P(StreamZipTool, UnpacksTheTreeItPacked)
{
    TempFolder source;
    const std::string archive = ZipToolArchive(source, GetParam());
    Streaming streaming(archive.size());
    const StreamingUnpacker::Result result = StreamWhole(streaming, archive, 10000);

    EXPECT_TRUE(result.complete) << result.stopReason;
    std::map<std::string, std::string> expected = Tree(source.file("Top"));
    std::map<std::string, std::string> staged;
    for (const auto& [path, content] : Tree(streaming.staging + "/Top"))
        staged[path] = content;
    EXPECT_EQ(Difference(staged, expected), "");
}

INSTANTIATE_TEST_SUITE_P(Commands, StreamZipTool,
                         ::testing::Values("zip -q -r packed.zip Top", "zip -q -r -fz packed.zip Top"),
                         [](const auto& naming) { return std::string(naming.index == 0 ? "Plain" : "Zip64"); });

// The zip tool writing to a pipe puts each file's sizes after its data: the streaming stops at the first.
TEST(StreamingUnpacker, StopsAtTheFirstFileTheZipToolPipedOut)
{
    TempFolder source;
    const std::string archive = ZipToolArchive(source, "zip -q -r - Top | cat > packed.zip");
    std::uint64_t described = 0;
    for (std::size_t at = 0; archive.compare(at, 4, "PK\3\4") == 0 && (archive[at + 6] & 8) == 0;)
        at = described = at + localHeaderSize + static_cast<unsigned char>(archive[at + 26])
                         + 256u * static_cast<unsigned char>(archive[at + 27])
                         + static_cast<unsigned char>(archive[at + 28])
                         + 256u * static_cast<unsigned char>(archive[at + 29]);
    Streaming streaming(archive.size());
    const StreamingUnpacker::Result result = StreamWhole(streaming, archive, 10000);

    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.stoppedAt, described);
    EXPECT_NE(result.stopReason.find("follow its data"), std::string::npos) << result.stopReason;
}

// The archive is opened only as a regular file, not through a link: anything else fails at once.
TEST(StreamingUnpacker, RefusesAnArchiveThatIsNoRegularFile)
{
    for (const bool link : {true, false})
    {
        TempFolder folder;
        const std::string archive = folder.file(link ? "link.zip" : "folder.zip");
        if (link)
            fs::create_symlink(folder.write("real.zip", TestZip().bytes()), archive);
        else
            fs::create_directory(archive);
        auto file = std::make_shared<GrowingFile>();
        StreamingUnpacker unpacker(file, archive, folder.file("staging"), ArchiveLimits{}, 100);
        unpacker.start();
        const StreamingUnpacker::Result result = unpacker.finish();
        EXPECT_TRUE(result.failed);
        EXPECT_NE(result.stopReason.find("cannot open the archive"), std::string::npos) << result.stopReason;
    }
}

} // namespace
} // namespace Corvane::Testing
