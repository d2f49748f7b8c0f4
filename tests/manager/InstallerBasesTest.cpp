// The installers kept as bases: one per product in a folder of this user alone, replaced whole, with a map
// that describes it; a folder that someone else could write to, or that is someone else's, is never used.
#include "tests/common/Noise.h"
#include "tests/common/TempFolder.h"
#include "tests/common/Unprivileged.h"
#include "updatemanager/src/blockmap/ContentChunker.h"
#include "updatemanager/src/manager/InstallerBases.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace Corvane::UpdateManager {
namespace {

namespace fs = boost::filesystem;
using Testing::Noise;
using Testing::TempFolder;
using Testing::readWholeFile;

void Put(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The reason for a failed decode is dropped, but the failure still shows: an empty optional equals
// no map, so the comparisons with MapOfBytes fail.
std::optional<BlockMap> MapIn(const std::string& path)
{
    std::string why;
    return BlockMap::decode(readWholeFile(path), why);
}

// Members are built in this order and depend on it: root needs folder, and bases needs root. The
// fixture does not create the root folder itself, so the first keep() starts from nothing.
class InstallerBasesTest : public ::testing::Test
{
protected:
    TempFolder folder;
    std::string root = folder.file("Caches/Corvane/Bases");
    InstallerBases bases{root};
    ProductKey key{"my-product", "soft"};
    std::string productFolder = root + "/soft/my-product";
};

TEST_F(InstallerBasesTest, AKeptInstallerIsTheBaseWithAMapThatDescribesIt)
{
    EXPECT_FALSE(bases.find(key));
    const std::string first = folder.write("first.zip", Noise(200000, 1));
    ASSERT_TRUE(bases.keep(key, first));
    const auto base = bases.find(key);
    ASSERT_TRUE(base);
    EXPECT_EQ(readWholeFile(base->installer), readWholeFile(first));
    EXPECT_EQ(MapIn(base->map), MapOfBytes(readWholeFile(first))) << "made from its bytes";
    // Each level is checked because write access to a parent is enough to rename or replace the
    // folder below it.
    for (const std::string& level : {root, root + "/soft", productFolder})
    {
        struct stat info = {};
        ASSERT_EQ(::lstat(level.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
    }

    // The next download's map comes along with its installer; a map of another file does not.
    const std::string second = folder.write("second.zip", Noise(150000, 2));
    const std::string incoming = bases.incomingMap(key);
    ASSERT_FALSE(incoming.empty());
    Put(incoming, MapOfBytes(readWholeFile(second)).encode());
    ASSERT_TRUE(bases.keep(key, second));
    EXPECT_EQ(readWholeFile(bases.find(key)->installer), readWholeFile(second));
    EXPECT_EQ(MapIn(bases.find(key)->map), MapOfBytes(readWholeFile(second)));
    EXPECT_FALSE(fs::exists(incoming));

    // The path from before is used again, now with a map of 9000 other bytes while the first
    // installer has 200000. keep() must still succeed, describe the installer's real bytes and
    // remove the map that does not fit. Keeping the first installer again also needs the earlier
    // keep() to have left its source in place.
    Put(incoming, MapOfBytes(Noise(9000, 3)).encode());
    ASSERT_TRUE(bases.keep(key, first));
    EXPECT_EQ(MapIn(bases.find(key)->map), MapOfBytes(readWholeFile(first)));
    EXPECT_FALSE(fs::exists(incoming));
    for (fs::directory_iterator it(productFolder), end; it != end; ++it)
        EXPECT_NE(it->path().filename().string()[0], '.') << "no temporary file left: " << it->path();
}

TEST_F(InstallerBasesTest, AFolderOthersCouldChangeIsNeverUsed)
{
    const std::string installer = folder.write("first.zip", Noise(50000, 1));
    const struct
    {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"writable by others", [&] { ::chmod(productFolder.c_str(), 0777); }},
        {"another user's", [&] { ASSERT_EQ(::chown(productFolder.c_str(), Testing::unprivilegedUid(), -1), 0); }},
        {"a link", [&] {
             // The real folder has to go first, since a link cannot be created over an existing
             // path. The link's target lies outside root, so it survives until the emptiness check
             // after the loop.
             fs::remove_all(productFolder);
             fs::create_directories(folder.file("elsewhere"));
             fs::create_symlink(folder.file("elsewhere"), productFolder);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case spoiled. keep() must then succeed on a fresh tree, which
        // shows that the refusals below come from spoil() and not from the key or the installer.
        fs::remove_all(root);
        ASSERT_TRUE(bases.keep(key, installer));
        c.spoil();
        EXPECT_FALSE(bases.find(key));
        EXPECT_TRUE(bases.incomingMap(key).empty());
        EXPECT_FALSE(bases.keep(key, installer));
    }
    EXPECT_TRUE(fs::is_empty(folder.file("elsewhere"))) << "nothing written through the link";
}

TEST_F(InstallerBasesTest, ProductNamesThatAreNoPlainFileNamesHaveNoBase)
{
    const std::string installer = folder.write("first.zip", Noise(50000, 1));
    // Id and type both become path parts, so each gets a bad value: with type ".." and id "p",
    // root + "/../p" would lie beside root.
    for (const ProductKey& odd : {ProductKey("../escape", "soft"), ProductKey("p", ".."), ProductKey("", "soft")})
    {
        EXPECT_FALSE(bases.keep(odd, installer)) << odd.id << "/" << odd.type;
        EXPECT_FALSE(bases.find(odd));
    }
    EXPECT_FALSE(fs::exists(folder.file("Caches/Corvane/escape")));
    // Key and installer are the ones that work in the other tests, so the empty root is what
    // causes this refusal.
    EXPECT_FALSE(InstallerBases("").keep(key, installer)) << "no folder, no base";
}

} // namespace
} // namespace Corvane::UpdateManager
