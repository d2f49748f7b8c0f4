// The signature check of an install on real files: with trusted keys, the private copy that is installed is
// checked against the signed statement the description carried (its item, version and bytes), for a whole
// installer and for a component. A refused release leaves nothing installed, nothing opened or mounted, and
// no download or confirmation file to be taken for a verified installer later.
#include "tests/common/ChildProcess.h"
#include "tests/install/InstallProceduresFixture.h"
#include "updatemanager/src/install/InstallProcedures.h"
#include "updatemanager/src/model/EvpDigest.h"
#include "updatemanager/src/signing/SignedStatement.h"
#include "updatemanager/src/signing/UpdateKeys.h"

#include <ctime>
#include <functional>
#include <memory>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::ComponentItem;
using UpdateManager::Ed25519Key;
using UpdateManager::InstallerComponent;
using UpdateManager::ReleaseStatement;
using UpdateManager::SignedStatement;
using UpdateManager::UpdateKeys;

// A maker's key made by the openssl command, and the keys of an updater that trusts it.
class MakerKey
{
public:
    // Runs openssl twice, in this order because the second call derives the public half from the
    // private key file the first one wrote. gtest's fatal assertions cannot be used in a
    // constructor, so a failed step is recorded by EXPECT and construction goes on.
    MakerKey()
    {
        const std::string key = folder.file("maker.key");
        const std::string pub = folder.file("update-keys.pem");
        EXPECT_EQ(runChild("/usr/bin/openssl", {"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}).exitCode, 0);
        EXPECT_EQ(runChild("/usr/bin/openssl", {"openssl", "pkey", "-in", key, "-pubout", "-out", pub}).exitCode, 0);
        std::string why;
        signing = Ed25519Key::loadPrivate(key, why);
        EXPECT_TRUE(signing.has_value()) << why;
        trusted = std::make_shared<const UpdateKeys>(UpdateKeys::load("", pub));
        EXPECT_EQ(trusted->state(), UpdateKeys::State::Trusted) << trusted->description();
    }

    TempFolder folder;
    // Empty when loadPrivate fails, with the reason in why. Signed() dereferences it without
    // asking again, so a failure reported by the constructor has to be looked at first.
    std::optional<Ed25519Key> signing;
    std::shared_ptr<const UpdateKeys> trusted;
};

// The function-local static makes the key pair on the first call and shares it between the cases
// of one process, so openssl does not run again for each case and the statements match the same
// trusted keys.
const MakerKey& Maker()
{
    static const MakerKey maker;
    return maker;
}

std::string Sha256Of(const std::string& bytes)
{
    UpdateManager::Sha256Digest digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

// The signed statement of `file` as item `item` of release `version` of SKU1, in the description's form.
UpdateManager::ReleaseSignatureText Signed(const std::string& file, const std::string& item, const std::string& version)
{
    // Size and hash are taken from the file as it is at this call. Whatever changes the file
    // afterwards leaves the statement describing the old bytes, which is what the spoiling
    // functions rely on.
    const std::string bytes = readWholeFile(file);
    // The statement's time lies 60 seconds back, so it is already in the past when the install
    // that follows reads the clock.
    const ReleaseStatement statement{"SKU1", "sku1-id", item, version, bytes.size(), Sha256Of(bytes),
                                     static_cast<std::int64_t>(std::time(nullptr)) - 60, std::nullopt};
    const SignedStatement made = SignedStatement::make(statement, *Maker().signing);
    return {made.statementBase64(), made.signatureBase64()};
}

// Chooses the kind of download, the item that is signed and the entry point: Component goes
// through InstallComponents, the other two through InstallSingleFile.
enum class Path
{
    SingleFile,
    Component,
    SilentDiskImage
};

struct SignatureCase
{
    const char* name;
    Path path;
    // Changes the download (or what the installer expects) after it was signed; null: nothing changes.
    std::function<void(UpdateManager::Installer&, const std::string& file)> spoil;
    // Must be the beginning of the reason, since the test looks for it directly after "was refused
    // and deleted: ". It may stop before the end of the message.
    const char* refusal; // in the install's failure reason; null: installed
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SignatureCase; without it a failing case is printed as raw bytes.
void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

// InstallProcedures is already a gtest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SignedInstall : public InstallProcedures, public ::testing::WithParamInterface<SignatureCase>
{
protected:
    // A signed installer for the case's path, as the manager hands it to the install thread.
    Installer prepared(std::string& file)
    {
        const Path path = GetParam().path;
        file = path == Path::SilentDiskImage ? imageDownload("product.dmg", {"Product.pkg"})
                                             : zipDownload(path == Path::Component ? "plugin.zip" : "product.zip");
        // The test later expects file + ".confirm" to be gone. That shows a deletion only if the
        // file existed before, so it is written here under the download's own name.
        folder.write("Corvane/" + fs::path(file).filename().string() + ".confirm", "{}");
        Installer installer = SingleFile(file, path == Path::SilentDiskImage);
        installer.unpackFolder = folder.file("Applications");
        installer.keys = Maker().trusted;
        // SKU, product id, item and version repeat what Signed() puts into the statement. If one
        // of them differs, the cases that should install are refused too.
        installer.productSku = "SKU1";
        installer.productId = "sku1-id";
        installer.version = "2.0";
        installer.signedItem = "installer";
        if (path != Path::Component)
        {
            installer.signature = Signed(file, "installer", "2.0");
            return installer;
        }
        // A component carries its own signature, and the installer's stays unset. Its statement
        // names ComponentItem("plugin") and version "hash-7", not the "2.0" of the whole product.
        InstallerComponent component;
        component.identifier = "plugin";
        component.localFile = file;
        component.checksum = installer.checksum;
        component.latestVersion = "hash-7";
        component.state = static_cast<std::int32_t>(ProductStatus::InstallerAvailable);
        component.signature = Signed(file, ComponentItem("plugin"), "hash-7");
        // The list holds a copy, so later changes must go through installer.components, as the
        // spoiling functions do.
        installer.components.push_back(component);
        return installer;
    }

    void install(Installer& installer)
    {
        if (GetParam().path == Path::Component)
            UpdateManager::InstallComponents(installer);
        else
            UpdateManager::InstallSingleFile(installer);
    }
};

// Other bytes of the same size, with the MD5 the description would then give.
void SameSizeOtherBytes(UpdateManager::Installer& installer, const std::string& file)
{
    std::string bytes = readWholeFile(file);
    // Flipping one bit changes the byte whatever its value (0x61 becomes 0x41) and keeps the
    // length, so a comparison of sizes alone cannot notice it.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    // The stream is a temporary that closes at the end of this statement, so the new bytes are in
    // the file before the install opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    // With the old MD5 the download would no longer match its checksum. Updating it leaves the
    // signed SHA-256 as the value that disagrees.
    installer.checksum = Md5Of(bytes);
    for (InstallerComponent& component : installer.components)
        component.checksum = installer.checksum;
}

// The trusted keys stay set, so the missing statement itself has to cause the refusal.
void NoStatement(UpdateManager::Installer& installer, const std::string&)
{
    installer.signature = {};
    for (InstallerComponent& component : installer.components)
        component.signature = {};
}

// A statement of the release that signs the installer for the ARM description, or the component as another.
void ExpectedAsAnotherItem(UpdateManager::Installer& installer, const std::string&)
{
    // Signature and bytes stay valid here; only the expected item moves. For the component the
    // expected item becomes that of "docs", while the statement still names "plugin".
    installer.signedItem = "arm-installer";
    for (InstallerComponent& component : installer.components)
        component.identifier = "docs";
}

void StatementNotBase64(UpdateManager::Installer& installer, const std::string&)
{
    // "!" is not in the Base64 alphabet, so decoding fails. The statement is present but
    // unreadable, which gives another reason than a missing one.
    installer.signature.statement += "!";
    for (InstallerComponent& component : installer.components)
        component.signature.statement += "!";
}

TEST_P(SignedInstall, InstallsTheCheckedCopyOnlyWhenItsSignatureHolds)
{
    const SignatureCase& c = GetParam();
    std::string file;
    Installer installer = prepared(file);
    // A nullptr in the case makes an empty std::function, and calling that would throw. Spoiling
    // has to come after prepared(), which signs the untouched file.
    if (c.spoil)
        c.spoil(installer, file);

    install(installer);

    if (c.refusal == nullptr)
    {
        EXPECT_EQ(installer.status.load(), ProductStatus::InstallComplete) << installer.errorText;
        EXPECT_TRUE(installer.failure.empty()) << installer.failure.text;
        EXPECT_FALSE(ListTree(installer.unpackFolder).empty());
        return;
    }
    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_EQ(installer.failure.code, UpdateManager::UpdateFailure::Code::ReleaseRefused);
    EXPECT_TRUE(installer.failure.refusesInstaller());
    const std::string reason = installer.failure.text;
    // The reason must follow the prefix at once, as in "was refused and deleted: Release signature
    // missing".
    EXPECT_NE(reason.find("was refused and deleted: " + std::string(c.refusal)), std::string::npos) << reason;
    EXPECT_TRUE(log.contains(c.refusal));
    EXPECT_FALSE(fs::exists(file)) << "a refused download is never kept as a verified installer";
    EXPECT_FALSE(fs::exists(file + ".confirm"));
    // prepared() only names this folder and does not create it, so its absence shows that nothing
    // was left unpacked.
    EXPECT_FALSE(fs::exists(installer.unpackFolder));
    EXPECT_TRUE(journal.opened().empty()) << "a refused installer is not handed to the user either";
    expectNothingMounted();
}

// The first two cases change nothing and must install, which shows that the refusals below come
// from the spoiling and not from the setup. The last argument turns each case's name into a test
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Installs, SignedInstall,
    ::testing::Values(
        SignatureCase{"SignedZip", Path::SingleFile, nullptr, nullptr},
        SignatureCase{"SignedComponent", Path::Component, nullptr, nullptr},
        SignatureCase{"ZipOfOtherBytes", Path::SingleFile, SameSizeOtherBytes, "Release signature is for other bytes"},
        SignatureCase{"ComponentOfOtherBytes", Path::Component, SameSizeOtherBytes,
                      "Release signature is for other bytes"},
        SignatureCase{"DiskImageOfOtherBytes", Path::SilentDiskImage, SameSizeOtherBytes,
                      "Release signature is for other bytes"},
        SignatureCase{"ZipWithoutStatement", Path::SingleFile, NoStatement, "Release signature missing"},
        SignatureCase{"ComponentWithoutStatement", Path::Component, NoStatement, "Release signature missing"},
        SignatureCase{"InstallerSignedForIntelExpectedForArm", Path::SingleFile, ExpectedAsAnotherItem,
                      "Release signature is for item \"installer\", the description says \"arm-installer\""},
        SignatureCase{"ComponentSignedAsAnotherKind", Path::Component, ExpectedAsAnotherItem,
                      "Release signature is for item \"component plugin\""},
        SignatureCase{"StatementNotBase64", Path::SingleFile, StatementNotBase64,
                      "Release signature cannot be read"}),
    [](const ::testing::TestParamInfo<SignatureCase>& param) { return std::string(param.param.name); });

// Keys that exist but cannot be used refuse every release, signed or not.
TEST_F(InstallProcedures, RefusedKeysInstallNothing)
{
    const std::string file = zipDownload("product.zip");
    Installer installer = SingleFile(file, true);
    installer.unpackFolder = folder.file("Applications");
    const std::string keyFile = folder.write("update-keys.pem", "not a key");
    // The key set is present but not usable, which differs from a null keys pointer: the
    // SignedRollback case without keys still installs. No signature is set here, yet the expected
    // reason is "cannot be checked" and not "missing", so the state of the keys decides first.
    installer.keys = std::make_shared<const UpdateKeys>(UpdateKeys::load("", keyFile));
    installer.version = "2.0";

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), ProductStatus::InstallError);
    EXPECT_NE(installer.failure.text.find("Release signature cannot be checked: The update key file"),
              std::string::npos)
        << installer.failure.text;
    EXPECT_FALSE(fs::exists(installer.unpackFolder));
    EXPECT_FALSE(fs::exists(file));
}

struct RollbackCase
{
    // The release offered; Signed() and installer.version both use it.
    const char* version;
    const char* newerThan;
    // False leaves installer.keys unset, although the release still carries its signature.
    bool keys;
    bool installed;
};

class SignedRollback : public InstallProcedures, public ::testing::WithParamInterface<RollbackCase>
{
};

// With trusted keys a release must be newer than the installed one; without keys the version does not matter
// here, as before signing existed.
TEST_P(SignedRollback, OnlyANewerReleaseIsInstalled)
{
    const RollbackCase& c = GetParam();
    const std::string file = zipDownload("product.zip");
    Installer installer = SingleFile(file, true);
    installer.unpackFolder = folder.file("Applications");
    installer.productSku = "SKU1";
    installer.productId = "sku1-id";
    installer.signedItem = "installer";
    installer.version = c.version;
    installer.newerThan = c.newerThan;
    // Signed for the very version that is offered, so the statement agrees with the installer and
    // only the comparison with newerThan can refuse it.
    installer.signature = Signed(file, "installer", c.version);
    if (c.keys)
        installer.keys = Maker().trusted;

    UpdateManager::InstallSingleFile(installer);

    EXPECT_EQ(installer.status.load(), c.installed ? ProductStatus::InstallComplete : ProductStatus::InstallError)
        << installer.errorText;
    EXPECT_EQ(fs::exists(installer.unpackFolder), c.installed);
    if (c.installed)
        return;
    const std::string refusal =
        std::string("release ") + c.version + " is not newer than the installed version " + c.newerThan;
    // The whole text is compared, for example "the install was refused: release 1.10 is not newer
    // than the installed version 2.0". The wording differs from that of a signature refusal, but
    // the download is deleted here as well.
    EXPECT_EQ(installer.failure.text, "the install was refused: " + refusal);
    EXPECT_TRUE(log.contains(refusal));
    EXPECT_FALSE(fs::exists(file));
}

// Versions compare number by number: as plain text "2.0" would sort after "10.0" and be installed,
// but 2 is less than 10, so it is refused. An equal version is refused too. The last case goes
// from 2.0 back to 1.0 and installs because no keys are set.
INSTANTIATE_TEST_SUITE_P(Versions, SignedRollback,
                         ::testing::Values(RollbackCase{"2.0", "1.9.9", true, true},
                                           RollbackCase{"2.0", "", true, true},
                                           RollbackCase{"2.0", "2.0", true, false},
                                           RollbackCase{"1.10", "2.0", true, false},
                                           RollbackCase{"2.0", "10.0", true, false},
                                           RollbackCase{"1.0", "2.0", false, true}));

} // namespace
} // namespace Corvane::Testing
