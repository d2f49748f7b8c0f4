// Component mode: which components a download fetches and from where it resumes them, how a completed
// component download waits for its install across later set-ups of the record, descriptions that change
// under a download, and a component install that fails and is launched again.
#include "tests/common/Unprivileged.h"
#include "tests/manager/ManagerFixture.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

using States = std::map<std::string, int>;
using UpdateManager::BackgroundDownloader;

// The states of a component that these tests meet.
namespace State {
constexpr int upToDate = static_cast<int>(ProductStatus::UpToDate);
constexpr int needed = static_cast<int>(ProductStatus::UpdateNeeded);
constexpr int downloaded = static_cast<int>(ProductStatus::InstallerAvailable);
} // namespace State

// Bytes that differ from one position to the next: a resumption at the wrong offset shows in the checksum.
std::string patterned(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * static_cast<std::size_t>(seed) + i / 251) % 256);
    return bytes;
}

class ManagerComponentTest : public ManagerTest
{
protected:
    const ProductKey key{"SKU1", "soft"};

    const std::string one = zipOf("One/one.txt", "first");
    const std::string two = zipOf("Two/two.txt", "second");

    // Describes SKU1 with the zipped components `one` and `two` (in component mode), unpacked into
    // "Applications", and downloads both.
    void downloadTwoZippedComponents()
    {
        describeComponents("SKU1", {componentElement("one", "force", one, "one.zip"),
                                    componentElement("two", "v2", two, "two.zip")});
        makeManager();
        ScannedProduct p = product("SKU1");
        p.extractFolder = folder.file("Applications");
        manager->AddProduct(p);
        ASSERT_TRUE(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""));
        ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    }

    // The state of each component of the product, by identifier (only while no install holds it).
    States states(const std::string& sku = "SKU1") const
    {
        States result;
        for (const auto& component : manager->GetProductInfo({sku, "soft"}).installer.components)
            result[component.identifier] = component.state;
        return result;
    }

    // The files requested since the last clearRequests, in order, with the Range header of each ("" for none).
    std::vector<std::pair<std::string, std::string>> fileRequests() const
    {
        std::vector<std::pair<std::string, std::string>> result;
        for (const RecordedRequest& r : server.requests())
            if (r.uri.rfind("/files/", 0) == 0)
                result.emplace_back(r.uri, r.hasHeader("Range") ? r.header("Range") : "");
        return result;
    }

    static boost::property_tree::ptree confirmOf(const std::string& file)
    {
        boost::property_tree::ptree confirm;
        boost::property_tree::read_json(file + ".confirm", confirm);
        return confirm;
    }
};

// Components: one forced (component mode), one already installed (its own information file), one whose
// information lies in the shared folder.
TEST_F(ManagerTest, ComponentModeDownloadsWhatIsMissingAndStaysAvailable)
{
    const std::string core(300 * 1024, 'c');
    const std::string extra = "extra";
    const std::string shared(70 * 1024, 's');
    describeComponents("SKU1", {componentElement("core", "force", core), componentElement("extra", "v2", extra),
                                componentElement("shared", "v3", shared)});
    folder.write("prefs/Install/extra.info", "Extra\nv2\r\n");
    folder.write(std::string("system") + "/Library/Corvane/Shared/Install/shared.info", "Shared\nv1\n");
    makeManager();
    ScannedProduct p = product("SKU1");
    p.prefsPath = folder.file("prefs/product.prefs");
    manager->AddProduct(p);

    const auto& components = manager->GetProductInfo({"SKU1", "soft"}).installer.components;
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[1].installedVersion, "v2");
    EXPECT_EQ(components[1].state, 1) << "installed already";
    EXPECT_EQ(components[2].installedVersion, "v1");
    EXPECT_TRUE(components[2].infoInSharedFolder);

    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_EQ(readWholeFile(downloaded("core.bin")), core);
    EXPECT_EQ(readWholeFile(downloaded("shared.bin")), shared);
    EXPECT_FALSE(fs::exists(downloaded("extra.bin")));
    EXPECT_TRUE(fs::exists(downloaded("core.bin.confirm")));
    EXPECT_TRUE(fs::exists(downloaded("shared.bin.confirm")));
    for (const RecordedRequest& r : server.requests())
        EXPECT_NE(r.uri, "/files/extra.bin");

    // A completed component download stays available on later ticks; it is not fetched again.
    const std::size_t requests = server.requests().size();
    for (int i = 0; i < 20; ++i)
        manager->UpdateStates();
    EXPECT_EQ(status("SKU1"), ProductStatus::InstallerAvailable);
    EXPECT_EQ(server.requests().size(), requests);
}

// A kind that would lead out of the information folders leaves its component out; an information file that
// is a FIFO, a link or another user's file is not read (and a FIFO never holds the start).
TEST_F(ManagerTest, InformationFilesAreReadOnlyFromPlainNamesAndTrustedRegularFiles)
{
    describeComponents("SKU1", {componentElement("own", "v2", "w"), componentElement("fifo", "v2", "f"),
                                componentElement("link", "v2", "l"), componentElement("foreign", "v2", "o"),
                                componentElement("../escaped", "v2", "e", "escaped.bin"),
                                componentElement("a/b", "v2", "ab", "ab.bin"),
                                componentElement("..", "v2", "d", "d.bin")});
    const std::string install = folder.file("prefs/Install");
    folder.write("prefs/Install/own.info", "Own\nv2\n");
    folder.write("prefs/escaped.info", "Escaped\nv2\n"); // what "../escaped" would reach
    ASSERT_EQ(::mkfifo((install + "/fifo.info").c_str(), 0600), 0);
    fs::create_symlink(folder.write("elsewhere/link.info", "Link\nv2\n"), install + "/link.info");
    const std::string foreign = folder.write("prefs/Install/foreign.info", "Foreign\nv2\n");
    ASSERT_EQ(::chown(foreign.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
    makeManager();
    ScannedProduct p = product("SKU1");
    p.prefsPath = folder.file("prefs/product.prefs");

    manager->AddProduct(p);

    const auto& components = manager->GetProductInfo({"SKU1", "soft"}).installer.components;
    std::map<std::string, std::string> versions;
    for (const auto& component : components)
        versions[component.identifier] = component.installedVersion;
    EXPECT_EQ(versions,
              (std::map<std::string, std::string>{{"own", "v2"}, {"fifo", ""}, {"link", ""}, {"foreign", ""}}));
    for (const std::string key : {"../escaped-key", "a/b-key", "..-key"})
        EXPECT_TRUE(log.contains("Component \"" + key + "\" of SKU1 left out: its kind is not a plain file name"))
            << key;
    EXPECT_TRUE(log.contains("\"" + install + "/fifo.info\" not read: it is not a regular file"));
    EXPECT_TRUE(log.contains("\"" + install + "/link.info\" not read: it is a link"));
    EXPECT_TRUE(log.contains("\"" + install + "/foreign.info\" not read: it belongs to another user"));
}

// A component of a description: its kind, its version, the byte its file is filled with and the name
// under which the server serves it.
struct Part
{
    std::string kind;
    std::string hash;
    char fill;
    std::string fileName;
};

struct RefreshCase
{
    std::string name;
    std::vector<Part> later; // the description at the refresh
    States states;           // the components' states after it
    ProductStatus status;
    std::vector<std::string> fetched; // files that the next launch downloads (none when it stays available)
    std::vector<std::string> kept;    // files of the first download that stay in the download folder
};

void PrintTo(const RefreshCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagerComponentRefresh : public ManagerComponentTest, public ::testing::WithParamInterface<RefreshCase>
{
protected:
    void describe(const std::vector<Part>& parts)
    {
        std::vector<std::string> elements;
        for (const Part& part : parts)
            elements.push_back(componentElement(part.kind, part.hash, std::string(1000, part.fill), part.fileName));
        describeComponents("SKU1", elements);
    }
};

// The record is set up again from its description (as after an install or before the window's "Launch
// Installer"): a completed component download stays available as long as its component is described the
// same way, and only the components whose source changed are downloaded again.
TEST_P(ManagerComponentRefresh, CompletedDownloadStaysAvailableUnlessItsSourceChanged)
{
    const RefreshCase& c = GetParam();
    describe({{"base", "force", 'b', "base.bin"}, {"x", "v2", 'x', "x.bin"}});
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    ASSERT_EQ(states(), (States{{"base", State::downloaded}, {"x", State::downloaded}}));

    describe(c.later);
    server.clearRequests();
    journal.clear();
    ASSERT_TRUE(manager->RefreshProduct(key));
    for (int i = 0; i < 5; ++i)
        manager->UpdateStates();
    EXPECT_EQ(states(), c.states);
    EXPECT_EQ(status("SKU1"), c.status);
    EXPECT_TRUE(fileRequests().empty()) << "a refresh downloads nothing";
    EXPECT_EQ(journal.milestones(), (std::vector<std::string>{"list"}));

    if (!c.fetched.empty())
    {
        ASSERT_TRUE(manager->LaunchDownload(key, 0, "", ""));
        ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
        std::vector<std::string> fetched;
        for (const auto& [uri, range] : fileRequests())
            fetched.push_back(uri);
        EXPECT_EQ(fetched, c.fetched);
        for (const auto& [kind, state] : states())
            EXPECT_EQ(state, State::downloaded) << kind;
    }
    for (const Part& part : c.later)
        EXPECT_EQ(readWholeFile(downloaded(part.fileName)), std::string(1000, part.fill)) << part.fileName;
    for (const std::string& file : c.kept)
        EXPECT_TRUE(fs::exists(downloaded(file))) << file;
}

const Part base{"base", "force", 'b', "base.bin"};
const Part x{"x", "v2", 'x', "x.bin"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerComponentRefresh,
    ::testing::Values(
        RefreshCase{"Unchanged", {base, x}, {{"base", State::downloaded}, {"x", State::downloaded}},
                    ProductStatus::InstallerAvailable, {}, {"base.bin", "x.bin"}},
        RefreshCase{"NewVersion", {base, {"x", "v3", 'x', "x.bin"}},
                    {{"base", State::downloaded}, {"x", State::needed}}, ProductStatus::DownloadPaused,
                    {"/files/x.bin"}, {}},
        RefreshCase{"NewChecksum", {base, {"x", "v2", 'y', "x.bin"}},
                    {{"base", State::downloaded}, {"x", State::needed}}, ProductStatus::DownloadPaused,
                    {"/files/x.bin"}, {}},
        RefreshCase{"NewUrl", {base, {"x", "v2", 'x', "x2.bin"}}, {{"base", State::downloaded}, {"x", State::needed}},
                    ProductStatus::UpdateNeeded, {"/files/x2.bin"}, {"x.bin"}},
        RefreshCase{"Vanished", {base}, {{"base", State::downloaded}}, ProductStatus::InstallerAvailable, {},
                    {"x.bin"}},
        RefreshCase{"Appeared", {base, x, {"z", "v1", 'z', "z.bin"}},
                    {{"base", State::downloaded}, {"x", State::downloaded}, {"z", State::needed}},
                    ProductStatus::UpdateNeeded, {"/files/z.bin"}, {}}),
    [](const ::testing::TestParamInfo<RefreshCase>& param) { return param.param.name; });

// How the install of the second of two zipped components fails after their download, and how it is mended.
struct InstallFailureCase
{
    std::string name;
    std::function<void(const TempFolder& folder, const std::string& two)> breakIt;
    std::function<void(const TempFolder& folder, const std::string& two)> mend;
};

void PrintTo(const InstallFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagerComponentInstallFailure : public ManagerComponentTest,
                                       public ::testing::WithParamInterface<InstallFailureCase>
{
};

// The install stops at the second component with the first one installed; launched again it fails again
// while the fault lasts, and never ends "complete" with nothing installed; mended, it installs what is left.
TEST_P(ManagerComponentInstallFailure, InstallLaunchedAgainInstallsWhatIsLeft)
{
    const InstallFailureCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(downloadTwoZippedComponents());
    ASSERT_EQ(states(), (States{{"one", State::downloaded}, {"two", State::downloaded}}));

    c.breakIt(folder, two);
    journal.clear();
    ASSERT_TRUE(manager->LaunchInstall(key, 1, "", "", ""));
    ASSERT_TRUE(tickUntil([&] { return journal.has("finished SKU1 install"); }));
    EXPECT_EQ(status("SKU1"), ProductStatus::InstallError);
    EXPECT_EQ(readWholeFile(folder.file("Applications/One/one.txt")), "first");
    EXPECT_FALSE(fs::exists(folder.file("Applications/Two/two.txt")));
    const std::vector<std::string> failed = {"changed SKU1 install in progress", "changed SKU1 install error", "list",
                                             "finished SKU1 install"};
    EXPECT_EQ(journal.milestones(), failed);
    // The installed component follows the rule again; the other still waits for its install.
    EXPECT_EQ(states(), (States{{"one", State::needed}, {"two", State::downloaded}}));

    // "Launch Installer" as the window does it: a refresh, then the install.
    auto launchInstaller = [&] {
        journal.clear();
        ASSERT_TRUE(manager->RefreshProduct(key));
        ASSERT_TRUE(manager->LaunchInstall(key, 0, "", "", ""));
        ASSERT_TRUE(tickUntil([&] { return journal.has("finished SKU1 install"); }));
    };
    launchInstaller();
    EXPECT_EQ(status("SKU1"), ProductStatus::InstallError);
    std::vector<std::string> again = {"list"};
    again.insert(again.end(), failed.begin(), failed.end());
    EXPECT_EQ(journal.milestones(), again);
    EXPECT_FALSE(fs::exists(folder.file("Applications/Two/two.txt")));
    EXPECT_EQ(states(), (States{{"one", State::needed}, {"two", State::downloaded}}));

    // Mended, the next launch installs the second component and leaves the one installed before alone.
    c.mend(folder, two);
    fs::remove(folder.file("Applications/One/one.txt"));
    launchInstaller();
    EXPECT_EQ(journal.milestones(),
              (std::vector<std::string>{"list", "changed SKU1 install in progress", "changed SKU1 install complete",
                                        "list", "finished SKU1 install"}));
    EXPECT_EQ(readWholeFile(folder.file("Applications/Two/two.txt")), "second");
    EXPECT_FALSE(fs::exists(folder.file("Applications/One/one.txt")));
    EXPECT_EQ(states(), (States{{"one", State::needed}, {"two", State::needed}})) << "installed: no longer waiting";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerComponentInstallFailure,
    ::testing::Values(
        // A file where the archive's folder goes: the archive cannot be unpacked.
        InstallFailureCase{"UnpackFails",
                           [](const TempFolder& f, const std::string&) { f.write("Applications/Two", "in the way"); },
                           [](const TempFolder& f, const std::string&) { fs::remove(f.file("Applications/Two")); }}),
    [](const ::testing::TestParamInfo<InstallFailureCase>& param) { return param.param.name; });

// A component damaged after its download, with its size kept (its confirmation still holds): the install
// refuses its checksum and deletes it, so that it is downloaded again rather than offered to anyone.
TEST_F(ManagerComponentTest, DamagedDownloadIsDeletedAndNeededAgain)
{
    ASSERT_NO_FATAL_FAILURE(downloadTwoZippedComponents());
    std::string damaged = two;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    folder.write("downloads/two.zip", damaged);

    ASSERT_TRUE(manager->LaunchInstall(key, 1, "", "", ""));
    ASSERT_TRUE(tickUntil([&] { return journal.has("finished SKU1 install"); }));

    const UpdateManager::UpdateFailure& failure = manager->GetProductInfo(key).failure;
    EXPECT_EQ(failure.code, UpdateManager::UpdateFailure::Code::ChecksumMismatch) << failure.text;
    EXPECT_FALSE(fs::exists(folder.file("downloads/two.zip")));
    EXPECT_FALSE(fs::exists(folder.file("downloads/two.zip.confirm")));
    EXPECT_FALSE(fs::exists(folder.file("Applications/Two/two.txt")));
    EXPECT_EQ(states(), (States{{"one", State::needed}, {"two", State::needed}}));
}

// In list mode each item resumes from what its own file holds.
struct PartialCase
{
    std::string name;
    std::size_t first;  // bytes of the first component already in its file
    std::size_t second; // bytes of the second
};

void PrintTo(const PartialCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagerComponentPartial : public ManagerComponentTest, public ::testing::WithParamInterface<PartialCase>
{
};

TEST_P(ManagerComponentPartial, EachComponentResumesFromItsOwnFile)
{
    const PartialCase& c = GetParam();
    const std::string first = patterned(100000, 7);
    const std::string second = patterned(80000, 13);
    describeComponents("SKU1", {componentElement("first", "force", first), componentElement("second", "v2", second)});
    if (c.first > 0)
        folder.write("downloads/first.bin", first.substr(0, c.first));
    if (c.second > 0)
        folder.write("downloads/second.bin", second.substr(0, c.second));
    fs::permissions(folder.file("downloads"), fs::perms(0700));
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload(key, 0, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));

    // A partial file is resumed with an overlap of the downloader's size; a missing one is fetched whole.
    auto range = [](std::size_t present) {
        return present == 0 ? std::string()
                            : "bytes=" + std::to_string(present - BackgroundDownloader::ResumeOverlap) + "-";
    };
    const std::vector<std::pair<std::string, std::string>> expected = {{"/files/first.bin", range(c.first)},
                                                                       {"/files/second.bin", range(c.second)}};
    EXPECT_EQ(fileRequests(), expected);
    EXPECT_EQ(readWholeFile(downloaded("first.bin")), first);
    EXPECT_EQ(readWholeFile(downloaded("second.bin")), second);
    EXPECT_EQ(states(), (States{{"first", State::downloaded}, {"second", State::downloaded}}));
    EXPECT_EQ(journal.milestones(), (std::vector<std::string>{"changed SKU1 update needed", "list",
                                                              "progress SKU1 completed",
                                                              "changed SKU1 installer available"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerComponentPartial,
                         ::testing::Values(PartialCase{"FirstPartial", 60000, 0},
                                           PartialCase{"SecondPartial", 0, 40000},
                                           PartialCase{"BothPartial", 50000, 40000}),
                         [](const ::testing::TestParamInfo<PartialCase>& param) { return param.param.name; });

// The description changes while the components download: the checksums and extensions of the download
// go with the files the downloader really fetched, whatever the components are at its end.
struct ChangeCase
{
    std::string name;
    std::vector<std::string> later;     // kinds described at the refresh during the download, in order
    States states;                      // the components' states when the download has completed
    ProductStatus afterRefresh;         // the status once the record is set up again
};

void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagerComponentChange : public ManagerComponentTest, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(ManagerComponentChange, DownloadEndsWithTheFilesItFetched)
{
    const ChangeCase& c = GetParam();
    const std::string xBytes = patterned(200 * 1024, 3);
    const std::string yBytes = patterned(50000, 5);
    const std::string zBytes = patterned(1000, 11);
    const std::map<std::string, std::string> elements = {
        {"x", componentElement("x", "force", xBytes)},
        {"y", componentElement("y", "v2", yBytes, "y.dat")},
        {"z", componentElement("z", "v3", zBytes)}};
    // The first file is named by the server as a ZIP archive, and held until the description has changed.
    Behaviour held;
    held.holdAfter = 64 * 1024;
    held.contentDisposition = "attachment; filename=x.zip";
    server.setBehaviour("/files/x.bin", held);
    describeComponents("SKU1", {elements.at("x"), elements.at("y")});
    makeManager();
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""));

    std::vector<std::string> later;
    for (const std::string& kind : c.later)
        later.push_back(elements.at(kind));
    describeComponents("SKU1", later);
    ASSERT_TRUE(manager->RefreshProduct(key));
    EXPECT_EQ(status("SKU1"), ProductStatus::DownloadInProgress);
    server.releaseHeld();
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    EXPECT_EQ(states(), c.states);

    // Both files of the download are whole and kept, described or not; only described ones are confirmed,
    // each with its own checksum and type.
    EXPECT_EQ(readWholeFile(downloaded("x.bin")), xBytes);
    EXPECT_EQ(readWholeFile(downloaded("y.dat")), yBytes);
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"x", {downloaded("x.bin"), ".zip"}}, {"y", {downloaded("y.dat"), ".dat"}}};
    for (const auto& [kind, file] : files)
    {
        const bool described = c.states.count(kind) != 0;
        ASSERT_EQ(fs::exists(file.first + ".confirm"), described) << kind;
        if (!described)
            continue;
        const auto confirm = confirmOf(file.first);
        EXPECT_EQ(confirm.get<std::string>("checksum"), Md5Of(kind == "x" ? xBytes : yBytes)) << kind;
        EXPECT_EQ(confirm.get<std::string>("extension"), file.second) << kind;
    }
    EXPECT_FALSE(fs::exists(downloaded("z.bin"))) << "a component described during the download waits";

    ASSERT_TRUE(manager->RefreshProduct(key));
    EXPECT_EQ(states(), c.states);
    EXPECT_EQ(status("SKU1"), c.afterRefresh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerComponentChange,
    ::testing::Values(ChangeCase{"Appears",
                                 {"z", "x", "y"},
                                 {{"z", State::needed}, {"x", State::downloaded}, {"y", State::downloaded}},
                                 ProductStatus::UpdateNeeded},
                      ChangeCase{"Vanishes", {"x"}, {{"x", State::downloaded}}, ProductStatus::InstallerAvailable},
                      ChangeCase{"Replaced", {"x", "z"}, {{"x", State::downloaded}, {"z", State::needed}},
                                 ProductStatus::UpdateNeeded}),
    [](const ::testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

// Queue mode: a component whose information lies in the shared folder, downloaded by the first product,
// is left out of the download of the product queued behind it, which shares it.
TEST_F(ManagerComponentTest, SharedComponentIsLeftOutOfTheQueuedProductsDownload)
{
    const std::string common(70 * 1024, 'm');
    const std::string commonElement = componentElement("common", "v3", common);
    describeComponents("A", {componentElement("core-a", "force", std::string(1000, 'a')), commonElement});
    describeComponents("B", {componentElement("core-b", "force", std::string(1000, 'b')), commonElement});
    folder.write(std::string("system") + "/Library/Corvane/Shared/Install/common.info", "Common\nv1\n");
    makeManager(1);
    manager->AddProduct(product("A"));
    manager->AddProduct(product("B"));
    ASSERT_TRUE(manager->LaunchDownload({"A", "soft"}, 0, "", ""));
    ASSERT_TRUE(manager->LaunchDownload({"B", "soft"}, 0, "", ""));
    EXPECT_EQ(status("B"), ProductStatus::WaitingForOtherDownloads);
    ASSERT_TRUE(tickUntil([&] { return status("B") == ProductStatus::InstallerAvailable; }));

    EXPECT_EQ(journal.milestones(),
              (std::vector<std::string>{"changed A update needed", "list", "changed B update needed", "list",
                                        "progress A completed", "changed A installer available",
                                        "progress B completed", "changed B installer available"}));
    std::vector<std::string> fetched;
    for (const auto& [uri, range] : fileRequests())
        fetched.push_back(uri);
    EXPECT_EQ(fetched, (std::vector<std::string>{"/files/core-a.bin", "/files/common.bin", "/files/core-b.bin"}));
    const auto& a = manager->GetProductInfo({"A", "soft"});
    const auto& b = manager->GetProductInfo({"B", "soft"});
    ASSERT_NE(b.downloader, nullptr);
    EXPECT_NE(b.downloader, a.downloader) << "each record has a downloader of its own";
    // Told at each completion of a download that found the shared component (A's and its own).
    const auto& versions = b.installer.availableVersions;
    EXPECT_EQ(std::set<std::string>(versions.begin(), versions.end()), std::set<std::string>{"v3"});
    EXPECT_EQ(states("B"), (States{{"core-b", State::downloaded}, {"common", State::upToDate}}));

    // The first product still installs what it downloaded, the shared component included.
    ASSERT_TRUE(manager->RefreshProduct({"A", "soft"}));
    EXPECT_EQ(states("A"), (States{{"core-a", State::downloaded}, {"common", State::downloaded}}));
    EXPECT_EQ(status("A"), ProductStatus::InstallerAvailable);
}

} // namespace
} // namespace Corvane::Testing
