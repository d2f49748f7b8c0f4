#include "platform/UniqueDescriptor.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "updatemanager/src/archive/ArchiveUnpacker.h"

#include <Poco/Zip/Compress.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

// Everything below `folder`: for each path its kind and mode bits, and a file's content or a link's target.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
    {
        struct stat info{};
        const std::string path = it->path().string();
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        std::ostringstream description;
        description << std::oct << info.st_mode << ' ';
        if (S_ISLNK(info.st_mode))
            description << fs::read_symlink(path).string();
        else if (S_ISREG(info.st_mode))
            description << readWholeFile(path);
        tree[it->path().lexically_relative(folder).string()] = description.str();
    }
    return tree;
}

// Bytes that deflate to about half their size.
std::string Content(std::mt19937& random, std::size_t size)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>('a' + random() % 16);
    return bytes;
}

// Stored entries with folders, permission bits and links, files from empty to a few hundred KiB.
std::string StoredArchive(const TempFolder& folder)
{
    std::mt19937 random(7);
    TestZip zip;
    zip.folder("App/");
    zip.folder("App/Closed/", 040500);
    zip.file("App/Closed/inside", "written before the folder closes");
    zip.folder("App/Shared/", 040777);
    zip.file("App/empty", "");
    zip.file("App/run", "#!/bin/sh\n", 0100755);
    for (int i = 0; i < 40; ++i)
        zip.file("App/Data/" + std::to_string(i) + ".bin", Content(random, (i * 7919) % 300000), 0100640);
    zip.link("App/Current", "Data");
    zip.link("App/First", "Current/0.bin");
    return folder.write("stored.zip", zip.bytes());
}

// A deflated archive as a packer writes it, with some large files among many small ones.
std::string DeflatedArchive(const TempFolder& folder)
{
    std::mt19937 random(11);
    TempFolder content;
    for (int i = 0; i < 3; ++i)
        content.write("Big/" + std::to_string(i) + ".dat", Content(random, 2000000 + i * 100000));
    for (int i = 0; i < 60; ++i)
        content.write("Small/" + std::to_string(i % 5) + "/" + std::to_string(i) + ".txt",
                      Content(random, 1 + (i * 104729) % 40000));
    const std::string archive = folder.file("deflated.zip");
    std::ofstream out(archive, std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    compress.addRecursive(Poco::Path(content.path().string()).makeDirectory());
    compress.close();
    return archive;
}

struct WorkersCase
{
    const char* name;
    std::string (*archive)(const TempFolder&);
    unsigned workers;
};

void PrintTo(const WorkersCase& c, std::ostream* out) { *out << c.name; }

class UnpackArchiveWorkers : public ::testing::TestWithParam<WorkersCase>
{
};

// However many threads write the files, the tree is the one the single stream writes. Both are written by
// an unprivileged user into folders of its own, where a folder closed to writing must be filled before it
// closes and no write bit of the archive for others is kept.
TEST_P(UnpackArchiveWorkers, GiveTheTreeOfOneStream)
{
    TempFolder folder;
    const std::string archive = GetParam().archive(folder);
    for (const char* name : {"one", "many"})
    {
        fs::create_directories(folder.file(name));
        ASSERT_EQ(::chown(folder.file(name).c_str(), unprivilegedUid(), unprivilegedGid()), 0);
    }
    openToEveryone(folder.path().string());

    ASSERT_TRUE(unprivilegedRunPassed(runUnprivileged([&] {
        const UpdateManager::ArchiveLimits limits;
        std::ifstream in(archive, std::ios::binary);
        UpdateManager::ArchiveFault fault;
        ASSERT_TRUE(UpdateManager::UnpackArchive(in, folder.file("one"), limits, fault)) << fault.reason;
        const Platform::UniqueDescriptor descriptor(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(descriptor);

        ASSERT_TRUE(UpdateManager::UnpackArchive(descriptor.get(), folder.file("many"), limits, fault,
                                                 GetParam().workers))
            << fault.reason;
        EXPECT_EQ(::lseek(descriptor.get(), 0, SEEK_CUR), 0) << "the descriptor's own offset is left alone";
    })));

    const auto expected = Snapshot(folder.file("one"));
    EXPECT_GT(expected.size(), 40u);
    EXPECT_EQ(Snapshot(folder.file("many")), expected);
    for (const auto& [path, description] : expected)
    {
        const auto mode = static_cast<mode_t>(std::stoul(description.substr(0, description.find(' ')), nullptr, 8));
        EXPECT_TRUE(S_ISLNK(mode) || (mode & 07022) == 0) << path << ": " << std::oct << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpackArchiveWorkers,
                         ::testing::Values(WorkersCase{"StoredOneWorker", StoredArchive, 1},
                                           WorkersCase{"StoredTwoWorkers", StoredArchive, 2},
                                           WorkersCase{"StoredFiveWorkers", StoredArchive, 5},
                                           WorkersCase{"DeflatedTwoWorkers", DeflatedArchive, 2},
                                           WorkersCase{"DeflatedThreeWorkers", DeflatedArchive, 3}),
                         [](const ::testing::TestParamInfo<WorkersCase>& p) { return std::string(p.param.name); });

// A file that turns out bad while others are being written stops the unpacking: reported as a fault while
// writing (not a refusal), no half-written file left anywhere, and no link made.
TEST(UnpackArchiveWorkers, FaultWhileWritingIsReportedAndLeavesNoIncompleteFile)
{
    TempFolder folder;
    std::mt19937 random(3);
    TestZip zip;
    for (int i = 0; i < 30; ++i)
        zip.file("a/" + std::to_string(i), Content(random, 50000));
    zip.fileAnnouncing("a/liar", std::string(400000, 'x'), 1000);
    for (int i = 30; i < 60; ++i)
        zip.file("b/" + std::to_string(i), Content(random, 50000));
    zip.link("link", "a/0");
    const std::string archive = folder.write("liar.zip", zip.bytes());
    const Platform::UniqueDescriptor descriptor(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    UpdateManager::ArchiveFault fault;

    EXPECT_FALSE(UpdateManager::UnpackArchive(descriptor.get(), folder.file("out"), UpdateManager::ArchiveLimits(),
                                              fault, 2));

    EXPECT_FALSE(fault.refused);
    EXPECT_EQ(fault.entry, "a/liar");
    for (fs::recursive_directory_iterator it(folder.file("out")), end; it != end; ++it)
    {
        const std::string name = it->path().filename().string();
        EXPECT_EQ(name.find(".unpacking."), std::string::npos) << it->path();
        EXPECT_NE(name, "liar");
        EXPECT_NE(name, "link");
        if (fs::is_regular_file(it->symlink_status()))
        {
            EXPECT_EQ(fs::file_size(it->path()), 50000u) << it->path();
        }
    }
}

// Deflated data damaged at its start (the inflater refuses it) or further in (only the CRC-32 tells) fails
// the file while it is written: a fault while writing, and the file is not kept.
TEST(UnpackArchiveWorkers, DamagedDeflatedDataIsNotKept)
{
    TempFolder folder;
    const std::string good = readWholeFile(DeflatedArchive(folder));
    const std::string name = "Big/1.dat";
    const std::size_t data = good.find(name) + name.size(); // its local header names it first; the data follows
    for (const std::size_t at : {data + 2, data + 500000})
    {
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        const std::string archive = folder.write("damaged.zip", damaged);
        const Platform::UniqueDescriptor descriptor(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        UpdateManager::ArchiveFault fault;
        const std::string out = folder.file("out" + std::to_string(at));

        EXPECT_FALSE(UpdateManager::UnpackArchive(descriptor.get(), out, UpdateManager::ArchiveLimits(), fault, 2))
            << at;

        EXPECT_FALSE(fault.refused) << at;
        EXPECT_FALSE(fs::exists(out + "/Big/1.dat")) << at;
        for (fs::recursive_directory_iterator it(out), end; it != end; ++it)
            EXPECT_EQ(it->path().filename().string().find(".unpacking."), std::string::npos) << it->path();
    }
}

} // namespace
} // namespace Corvane::Testing

namespace Corvane::Testing {
namespace {

// Whether inflating the raw deflate stream `deflated` into one piece of 64 KiB, with all of its input given
// at once, reads all of it while output is still pending: the rest of a match that did not fit the piece.
bool PendsPastTheFirstPiece(const std::string& deflated)
{
    z_stream stream{};
    std::string out(65536, '\0');
    ::inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = ::inflate(&stream, Z_NO_FLUSH);
    const bool pending = result == Z_OK && stream.avail_out == 0 && stream.avail_in == 0;
    ::inflateEnd(&stream);
    return pending;
}

std::string RawDeflated(const std::string& content)
{
    z_stream stream{};
    ::deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(::deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    ::deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    ::deflateEnd(&stream);
    return out;
}

// An entry whose first 64 KiB piece takes all its stored bytes while zlib still holds the rest of its output
// unpacks whole (it was taken for data that end too early). The texts (from a seed, of a length) are ones
// that deflate so, as the test archive deflates them; the test checks that they still do.
TEST(UnpackArchiveBoundaries, AnEntryWhoseLastBytesArePendingAfterAllItsInputUnpacksWhole)
{
    std::vector<std::string> found;
    for (const auto& [seed, size] : {std::pair<unsigned, std::size_t>{37, 65537}, {154, 65539}})
    {
        std::mt19937 random(seed);
        const char alphabet[] = "abcdefghij ;{}()\n";
        std::string text(size, '\0');
        for (char& byte : text)
            byte = alphabet[random() % (sizeof alphabet - 1)];
        EXPECT_TRUE(PendsPastTheFirstPiece(RawDeflated(text))) << "seed " << seed << " no longer shows the case";
        found.push_back(text);
    }
    ASSERT_FALSE(found.empty()) << "no such entry among the texts tried";
    TempFolder folder;
    TestZip zip;
    for (std::size_t i = 0; i < found.size(); ++i)
        zip.deflatedFile("e" + std::to_string(i), found[i]);
    const std::string archive = folder.write("pending.zip", zip.bytes());
    const Platform::UniqueDescriptor descriptor(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(descriptor);
    UpdateManager::ArchiveFault fault;
    ASSERT_TRUE(UpdateManager::UnpackArchive(descriptor.get(), folder.file("out"), UpdateManager::ArchiveLimits(),
                                             fault, 2))
        << fault.entry << ": " << fault.reason;
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(readWholeFile(folder.file("out/e" + std::to_string(i))), found[i]);
}

} // namespace
} // namespace Corvane::Testing
