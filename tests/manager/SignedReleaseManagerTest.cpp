// Signed releases seen from the manager: the keys and what the description says reach the install (the ARM
// description's installer is signed as the "arm-installer"), and the last release installed is kept in the
// user's private record that holds a later description back from going below it.
#include "tests/common/ChildProcess.h"
#include "tests/common/Unprivileged.h"
#include "tests/manager/ManagerFixture.h"
#include "updatemanager/src/manager/InstalledVersions.h"
#include "updatemanager/src/model/EvpDigest.h"
#include "updatemanager/src/signing/SignedStatement.h"
#include "updatemanager/src/signing/UpdateKeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::InstalledVersions;
using UpdateManager::ReleaseStatement;
using UpdateManager::SignedStatement;
using UpdateManager::UpdateKeys;

struct ArchitectureCase
{
    const char* name;
    Platform::TranslationAnswer answer;
    const char* signedItem;
    bool installed;
};

void PrintTo(const ArchitectureCase& c, std::ostream* out) { *out << c.name; }

// A manager whose updater trusts a maker's key made by the openssl command.
class SignedManagerTest : public ManagerTest
{
protected:
    std::string stateFile = folder.file("home/state/installed-versions.json");
    std::optional<UpdateManager::Ed25519Key> signing;

    std::shared_ptr<const UpdateKeys> makeKeys()
    {
        const std::string key = folder.file("maker.key");
        const std::string pub = folder.file("update-keys.pem");
        EXPECT_EQ(runChild("/usr/bin/openssl", {"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}).exitCode, 0);
        EXPECT_EQ(runChild("/usr/bin/openssl", {"openssl", "pkey", "-in", key, "-pubout", "-out", pub}).exitCode, 0);
        std::string why;
        signing = UpdateManager::Ed25519Key::loadPrivate(key, why);
        EXPECT_TRUE(signing.has_value()) << why;
        return std::make_shared<const UpdateKeys>(UpdateKeys::load("", pub));
    }

    // `element` (a JSON object's text) with the signed statement of `bytes` as `item` of `version` of SKU1.
    std::string signedElement(std::string element, const std::string& bytes, const std::string& item,
                              const std::string& version) const
    {
        UpdateManager::Sha256Digest digest;
        digest.update(bytes.data(), bytes.size());
        const ReleaseStatement statement{"SKU1", "", item, version, bytes.size(), digest.hex(),
                                         static_cast<std::int64_t>(std::time(nullptr)) - 60, std::nullopt};
        const SignedStatement made = SignedStatement::make(statement, *signing);
        element.pop_back();
        return element + ", \"release_signature\": {\"statement\": \"" + made.statementBase64()
               + "\", \"ed25519\": \"" + made.signatureBase64() + "\"}}";
    }

    void startManager(const std::shared_ptr<const UpdateKeys>& keys)
    {
        ASSERT_EQ(keys->state(), UpdateKeys::State::Trusted) << keys->description();
        makeManager();
        manager->SetUpdateKeys(keys);
        manager->SetInstalledVersionsFile(stateFile);
    }
};

class SignedReleaseManager : public SignedManagerTest, public ::testing::WithParamInterface<ArchitectureCase>
{
protected:
    // Serves release 2.0 of SKU1 with its installer signed as `item`.
    void publishSigned(const std::string& item)
    {
        const std::string zip = zipOf("Product/readme.txt", "2.0");
        server.addFile(installerPath("SKU1"), zip);
        server.addFile(descriptionPath("SKU1"),
                       "{\"resources\": ["
                           + signedElement(element("SKU1", "2.0", installerPath("SKU1"), zip, Md5Of(zip)), zip, item, "2.0")
                           + "]}");
    }
};

TEST_P(SignedReleaseManager, TheInstallerIsSignedForTheArchitectureItWasDescribedFor)
{
    const ArchitectureCase& c = GetParam();
    translation.answer = c.answer;
    startManager(makeKeys());
    publishSigned(c.signedItem);
    manager->AddProduct(product("SKU1"));
    ASSERT_TRUE(manager->LaunchDownload({"SKU1", "soft"}, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));

    ASSERT_TRUE(manager->LaunchInstall({"SKU1", "soft"}, 1, "", folder.file("Applications"), ""));
    ASSERT_TRUE(tickUntil([&] { return journal.has("finished SKU1 install"); }));

    ASSERT_EQ(journal.finished.size(), 1u);
    EXPECT_EQ(journal.finished[0].success, c.installed);
    EXPECT_EQ(fs::exists(folder.file("Applications/Product/readme.txt")), c.installed);
    EXPECT_EQ(InstalledVersions(stateFile).last("SKU1"), c.installed ? "2.0" : "");
    if (!c.installed)
    {
        EXPECT_NE(manager->GetProductInfo({"SKU1", "soft"}).failure.text.find("Release signature is for item"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(downloaded("SKU1.zip")));
    }
}

using Outcome = Platform::TranslationAnswer::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Architectures, SignedReleaseManager,
    ::testing::Values(ArchitectureCase{"IntelSignedAsInstaller", {Outcome::NoSuchEntry, 0}, "installer", true},
                      ArchitectureCase{"ArmSignedAsArmInstaller", {Outcome::Answered, 1}, "arm-installer", true},
                      ArchitectureCase{"ArmSignedAsIntelInstaller", {Outcome::Answered, 1}, "installer", false},
                      ArchitectureCase{"IntelSignedAsArmInstaller", {Outcome::NoSuchEntry, 0}, "arm-installer", false}),
    [](const ::testing::TestParamInfo<ArchitectureCase>& param) { return std::string(param.param.name); });

// Each component is checked against its own statement (its kind as the item, its hash as the version): a
// component whose statement names another hash is not installed, the others are.
TEST_F(SignedManagerTest, EachComponentIsCheckedAgainstItsOwnStatement)
{
    startManager(makeKeys());
    const std::string one = zipOf("One/one.txt", "first");
    const std::string two = zipOf("Two/two.txt", "second");
    // "force": installed whatever is installed already, so the release is installed component by component.
    describeComponents("SKU1", {signedElement(componentElement("one", "force", one, "one.zip"), one,
                                              UpdateManager::ComponentItem("one"), "force"),
                                signedElement(componentElement("two", "h2", two, "two.zip"), two,
                                              UpdateManager::ComponentItem("two"), "h1")});
    ScannedProduct p = product("SKU1");
    p.extractFolder = folder.file("Applications");
    manager->AddProduct(p);
    const ProductKey key{"SKU1", "soft"};
    ASSERT_TRUE(manager->LaunchDownload(key, LaunchFlags::Restart, "", ""));
    ASSERT_TRUE(tickUntilStatus("SKU1", ProductStatus::InstallerAvailable));
    ASSERT_TRUE(fs::exists(downloaded("two.zip")));

    ASSERT_TRUE(manager->LaunchInstall(key, 1, "", "", ""));
    ASSERT_TRUE(tickUntil([&] { return journal.has("finished SKU1 install"); }));

    EXPECT_EQ(status("SKU1"), ProductStatus::InstallError);
    EXPECT_EQ(readWholeFile(folder.file("Applications/One/one.txt")), "first");
    EXPECT_FALSE(fs::exists(folder.file("Applications/Two")));
    EXPECT_FALSE(fs::exists(downloaded("two.zip")));
    EXPECT_FALSE(fs::exists(downloaded("two.zip.confirm")));
    EXPECT_NE(manager->GetProductInfo(key).failure.text.find(
                  "Release signature is for version \"h1\", the description says \"h2\""),
              std::string::npos)
        << manager->GetProductInfo(key).failure.text;
}

class InstalledVersionsRecord : public ::testing::Test
{
protected:
    TempFolder folder;
    std::string file = folder.file("home/Library/Application Support/Corvane/installed-versions.json");
    LogCapture log{{"update_manager"}};
};

TEST_F(InstalledVersionsRecord, KeepsTheLastVersionOfEachProductInAPrivateFile)
{
    const InstalledVersions record(file);
    EXPECT_EQ(record.last("SKU1"), "");
    ASSERT_TRUE(record.remember("SKU1", "2.0"));
    ASSERT_TRUE(record.remember("SKU.2", "1.0"));
    ASSERT_TRUE(record.remember("SKU1", "2.1"));
    EXPECT_EQ(record.last("SKU1"), "2.1");
    EXPECT_EQ(record.last("SKU.2"), "1.0");
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(fs::path(file).parent_path().filename(), "Corvane");
    std::size_t entries = 0;
    for (fs::directory_iterator it(fs::path(file).parent_path()); it != fs::directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left beside it";
}

// A record that cannot be trusted or read is ignored with a log line: it never blocks an update, and the next
// install writes a good one in its place.
TEST_F(InstalledVersionsRecord, DamagedOrLinkedRecordIsIgnored)
{
    const InstalledVersions record(file);
    folder.write("home/Library/Application Support/Corvane/installed-versions.json", "{\"installed\": [");
    EXPECT_EQ(record.last("SKU1"), "");
    EXPECT_TRUE(log.contains("Ignoring the record of installed versions"));
    ASSERT_TRUE(record.remember("SKU1", "2.0"));
    EXPECT_EQ(record.last("SKU1"), "2.0");

    const std::string elsewhere = folder.write("elsewhere.json", readWholeFile(file));
    fs::remove(file);
    fs::create_symlink(elsewhere, file);
    EXPECT_EQ(record.last("SKU1"), "") << "a link is no record of this user's";
    EXPECT_TRUE(log.contains("it is a link"));
}

// Who may write the record decides whether it counts: as an unprivileged user, a record that belongs to
// another user (here the administrator) is ignored.
TEST_F(InstalledVersionsRecord, RecordOfAnotherUserIsIgnored)
{
    const InstalledVersions record(file);
    ASSERT_TRUE(record.remember("SKU1", "9.0"));
    ::chmod(file.c_str(), 0644);
    openToEveryone(folder.path().string());
    ::chmod(fs::path(file).parent_path().c_str(), 0755);
    EXPECT_TRUE(unprivilegedRunPassed(runUnprivileged([&] {
        EXPECT_EQ(InstalledVersions(file).last("SKU1"), "");
        EXPECT_TRUE(log.contains("it belongs to another user (0)"));
    })));
}

} // namespace
} // namespace Corvane::Testing
