// The room that an unpack takes on its disk, counted as the disk hands room out (whole blocks, a block per
// folder, the staging folder's own and its journal): an unpack whose disk has just that much room free goes
// through, one a byte short stops before it writes anything, with what it takes and lacks. What was staged
// while the archive downloaded takes its room already, and only the rest counts against the room free.
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/archive/ArchiveUnpacker.h"
#include "updatemanager/src/archive/StagingFolder.h"
#include "updatemanager/src/archive/StreamingUnpacker.h"
#include "updatemanager/src/model/GrowingFile.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::ArchiveFault;
using UpdateManager::ArchiveLimits;
using UpdateManager::DiskRoom;

constexpr std::uint64_t block = 4096;

// The folder p and, below it, files of two blocks, one block and one block exactly, one of them in the
// folder p/lib that no entry names: 4 blocks of files and 2 folders.
std::string Archive()
{
    TestZip zip;
    zip.folder("p/");
    zip.file("p/a", std::string(5000, 'a'));
    zip.file("p/b", std::string(100, 'b'));
    zip.file("p/lib/c", std::string(4096, 'c'));
    return zip.bytes();
}

enum class Staging
{
    None,      // straight into the destination
    New,       // into a staging folder made for the unpack
    PartBefore, // into a staging folder that the streaming unpack filled with its first two entries
    AllBefore  // into a staging folder that the streaming unpack filled with every entry
};

struct RoomCase
{
    const char* name;
    Staging staging;
    std::uint64_t all;     // what the whole unpack takes
    std::uint64_t toWrite; // what it still takes: the room that must be free
};

void PrintTo(const RoomCase& c, std::ostream* out) { *out << c.name; }

class ArchiveRoomTest : public ::testing::TestWithParam<RoomCase>
{
protected:
    // Unpacks the archive as the case says, with `free` bytes of room on its disk.
    bool unpack(std::uint64_t free, ArchiveFault& fault)
    {
        const std::string archive = folder.write("Product.zip", Archive());
        UpdateManager::UnpackOptions options;
        UpdateManager::StagingFolder staging;
        std::vector<UpdateManager::StreamedEntry> prepared;
        const Staging how = GetParam().staging;
        if (how == Staging::New)
            options.stagingParent = folder.path().string();
        if (how == Staging::PartBefore || how == Staging::AllBefore)
        {
            std::string why;
            EXPECT_TRUE(staging.create(folder.path().string(), "Product.zip", why)) << why;
            prepared = StreamedBefore(archive, staging.treePath(), how == Staging::PartBefore ? 2 : 100);
            options.staging = &staging;
            options.prepared = &prepared;
        }
        ArchiveLimits limits;
        limits.room = DiskRoom{free, block};
        const int descriptor = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        const bool unpacked = UpdateManager::UnpackArchive(descriptor, destination, limits, fault, options);
        ::close(descriptor);
        return unpacked;
    }

    // The entries that a streaming unpack of the whole `archive` stages in `tree`, up to `most` of them.
    static std::vector<UpdateManager::StreamedEntry> StreamedBefore(const std::string& archive, const std::string& tree,
                                                                    std::size_t most)
    {
        auto growing = std::make_shared<UpdateManager::GrowingFile>();
        const auto size = static_cast<std::uint64_t>(fs::file_size(archive));
        growing->ended(size);
        ArchiveLimits limits;
        limits.maxEntries = most;
        UpdateManager::StreamingUnpacker unpacker(growing, archive, tree, limits, size);
        unpacker.start();
        const std::vector<UpdateManager::StreamedEntry> entries = unpacker.finish().entries;
        EXPECT_EQ(entries.size(), std::min<std::size_t>(most, 4));
        return entries;
    }

    TempFolder folder;
    const std::string destination = folder.file("Applications");
};

TEST_P(ArchiveRoomTest, GoesThroughWithJustTheRoomItStillTakes)
{
    ArchiveFault fault;
    EXPECT_TRUE(unpack(GetParam().toWrite, fault)) << fault.reason;
    EXPECT_EQ(ListTree(destination), (std::vector<std::string>{"p/a", "p/b", "p/lib/c"}));
}

TEST_P(ArchiveRoomTest, StopsBeforeWritingWhenOneByteIsMissing)
{
    ArchiveFault fault;
    EXPECT_FALSE(unpack(GetParam().toWrite - 1, fault));
    EXPECT_TRUE(fault.noRoom) << fault.reason;
    EXPECT_FALSE(fault.refused) << "the archive is not at fault";
    EXPECT_EQ(fault.roomNeeded, GetParam().all);
    EXPECT_EQ(fault.roomMissing, 1u);
    EXPECT_EQ(ListTree(destination), std::vector<std::string>{}) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(
    Staging, ArchiveRoomTest,
    ::testing::Values(RoomCase{"StraightIntoTheDestination", Staging::None, 6 * block, 6 * block},
                      // The staging folder and its tree, the folder for what the commit puts aside, the journal.
                      RoomCase{"IntoANewStagingFolder", Staging::New, 10 * block, 10 * block},
                      // p and p/a staged: p/b, the folder p/lib, p/lib/c, the aside folder and the journal left.
                      RoomCase{"AfterPartOfItWasStaged", Staging::PartBefore, 10 * block, 5 * block},
                      RoomCase{"AfterAllOfItWasStaged", Staging::AllBefore, 10 * block, 2 * block}),
    [](const ::testing::TestParamInfo<RoomCase>& p) { return std::string(p.param.name); });

// A file takes its size in whole blocks of its disk; a count too large for 64 bits is the largest count.
TEST(DiskRoom, CountsFilesInWholeBlocks)
{
    const DiskRoom disk{0, block};
    EXPECT_EQ(disk.forFile(0), 0u);
    EXPECT_EQ(disk.forFile(1), block);
    EXPECT_EQ(disk.forFile(block), block);
    EXPECT_EQ(disk.forFile(block + 1), 2 * block);
    EXPECT_EQ(disk.forFile(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(disk.filledBy(2 * block - 1), block);
}

} // namespace
} // namespace Corvane::Testing
