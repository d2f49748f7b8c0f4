#include "tests/common/TempFolder.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/archive/DestinationTree.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::ArchiveEntry;
using UpdateManager::ArchiveFault;
using UpdateManager::DestinationTree;

ArchiveEntry Link(const std::string& name, const std::string& target)
{
    ArchiveEntry entry;
    entry.name = name;
    entry.elements = {name};
    entry.kind = ArchiveEntry::Kind::Link;
    entry.linkTarget = target;
    return entry;
}

// Making a link follows its target again through what the destination holds at that moment: a link placed
// there after the archive was checked does not lead the new link out. Only then can a link be refused after
// other entries were written; the unpacking refuses every case it can see before writing anything.
TEST(InstallDestinationTree, LinkIsFollowedAgainThroughTheDestinationWhenItIsMade)
{
    TempFolder outer;
    fs::create_directories(outer.file("elsewhere"));
    const std::string destination = outer.file("out");
    DestinationTree tree;
    std::string error;
    ASSERT_TRUE(tree.open(destination, error)) << error;
    const ArchiveEntry leaving = Link("zz", "there/x");
    ArchiveFault fault;
    ASSERT_TRUE(tree.checkPlace(leaving, fault)) << fault.reason;

    fs::create_symlink(outer.file("elsewhere"), destination + "/there");
    EXPECT_FALSE(tree.makeLink(leaving, fault));
    EXPECT_EQ(fault.reason, "its link to there/x points out of the destination");
    EXPECT_EQ(ListTree(destination), std::vector<std::string>{"there"});

    fs::remove(destination + "/there");
    fs::create_directories(destination + "/there");
    ASSERT_TRUE(tree.makeLink(leaving, fault)) << fault.reason;
    EXPECT_EQ(fs::read_symlink(destination + "/zz").string(), "there/x");
}

} // namespace
} // namespace Corvane::Testing
