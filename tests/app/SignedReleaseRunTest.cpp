// Whole runs of a copy of the real updater, with its own "Resources/update-keys.pem", against releases that
// are signed well, badly or not at all: a release is installed only when a trusted key signed exactly the
// bytes and the release described; everything else leaves nothing installed, no download to install later,
// one reason line that names the failed check, and the product relaunched with updates off. Keys are made
// by the openssl command; the statements are signed with the updater's own signing code.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/support/TestHttpServer.h"
#include "tools/resources-server/ResourcesServer.h"
#include "updatemanager/src/model/EvpDigest.h"
#include "updatemanager/src/signing/SignedStatement.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <fstream>
#include <map>
#include <optional>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::Ed25519Key;
using UpdateManager::ReleaseStatement;
using UpdateManager::SignedStatement;

const std::string sku = "SIGNED";
const std::string productId = "signed-product-id";

// The maker's keys of every case, made once by the openssl command: "maker" signs the releases, "second" is a
// newer key shipped beside it, "other" is nobody's the updater trusts.
class MakerKeys
{
public:
    MakerKeys()
    {
        for (const char* name : {"maker", "second", "other"})
        {
            const std::string key = folder.file(std::string(name) + ".key");
            const std::string pub = folder.file(std::string(name) + ".pub");
            EXPECT_EQ(runChild("/usr/bin/openssl", {"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}).exitCode, 0);
            EXPECT_EQ(runChild("/usr/bin/openssl", {"openssl", "pkey", "-in", key, "-pubout", "-out", pub}).exitCode, 0);
            std::string why;
            std::optional<Ed25519Key> loaded = Ed25519Key::loadPrivate(key, why);
            EXPECT_TRUE(loaded.has_value()) << why;
            if (loaded)
                privateKeys.emplace(name, *loaded);
        }
    }

    const Ed25519Key& privateKey(const std::string& name) const { return privateKeys.at(name); }
    std::string publicPem(const std::string& name) const { return readWholeFile(folder.file(name + ".pub")); }

private:
    TempFolder folder;
    std::map<std::string, Ed25519Key> privateKeys;
};

const MakerKeys& Keys()
{
    static const MakerKeys keys;
    return keys;
}

// What lies at "Resources/update-keys.pem" beside the updater.
enum class KeyFile
{
    None,
    Maker,
    SecondAfterMaker,
    Malformed,
    OwnedByAnotherUser,
    WritableByOthers,
    Folder,
    Fifo,
    DanglingLink
};

struct SignedCase
{
    const char* name;
    KeyFile keyFile;
    const char* signer; // "maker", "second" or "other"; null: the description carries no signature
    std::function<void(ReleaseStatement&)> alter; // what the statement says otherwise than the description
    bool tampered = false;            // other bytes served, their size and MD5 in the description
    std::string installedBefore;      // the last version this updater installed, as its state file says
    std::string reason;               // in the reason line; empty: the release is installed
    bool upToDate = false;            // the product counts as up to date: nothing is fetched or installed
};

void PrintTo(const SignedCase& c, std::ostream* out) { *out << c.name; }

std::string ZipOf(const std::string& readme)
{
    TestZip zip;
    zip.file("Product/readme.txt", readme);
    return zip.bytes();
}

std::string Sha256Of(const std::string& bytes)
{
    UpdateManager::Sha256Digest digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

class SignedReleaseRun : public UpdaterRunFixture, public ::testing::WithParamInterface<SignedCase>
{
protected:
    TestHttpServer server;
    std::string bundle = folder.file("bundle");
    std::string copiedUpdater = folder.file("bundle/updater");
    std::string download = folder.file("downloads/" + sku + ".zip");
    std::string stateFile = folder.file("home/Library/Application Support/Corvane/installed-versions.json");

    void SetUp() override
    {
        UpdaterRunFixture::SetUp();
        // A copy of the executable runs from its own folder, with the resources found beside it.
        fs::create_directories(bundle + "/Resources");
        fs::copy_file(updater, copiedUpdater);
        placeKeyFile(GetParam().keyFile, bundle + "/Resources/update-keys.pem");
    }

    static void placeKeyFile(KeyFile kind, const std::string& path)
    {
        switch (kind)
        {
        case KeyFile::None:
            return;
        case KeyFile::Folder:
            fs::create_directories(path);
            return;
        case KeyFile::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            return;
        case KeyFile::DanglingLink:
            fs::create_symlink(path + ".gone", path);
            return;
        case KeyFile::Malformed:
            writeFile(path, "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
            break;
        case KeyFile::SecondAfterMaker:
            writeFile(path, Keys().publicPem("maker") + Keys().publicPem("second"));
            break;
        default:
            writeFile(path, Keys().publicPem("maker"));
            break;
        }
        ::chmod(path.c_str(), kind == KeyFile::WritableByOthers ? 0666 : 0644);
        if (kind == KeyFile::OwnedByAnotherUser)
        {
            ASSERT_EQ(::chown(path.c_str(), unprivilegedUid(), unprivilegedGid()), 0);
        }
    }

    static void writeFile(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Serves release 2.0 as the case says: the statement is made for `good`; the bytes served are `good` or,
    // tampered, other bytes whose size and MD5 the description gives.
    void publish(const std::string& good, const std::string& served)
    {
        const SignedCase& c = GetParam();
        const std::string file = "/files/" + sku + ".zip";
        server.addFile(file, served);
        std::string signature;
        if (c.signer != nullptr)
        {
            ReleaseStatement statement{sku, productId, "installer", "2.0", good.size(), Sha256Of(good),
                                       static_cast<std::int64_t>(std::time(nullptr)) - 60, std::nullopt};
            if (c.alter)
                c.alter(statement);
            const SignedStatement made = SignedStatement::make(statement, Keys().privateKey(c.signer));
            signature = ", \"release_signature\": {\"statement\": \"" + made.statementBase64() + "\", \"ed25519\": \""
                        + made.signatureBase64() + "\"}";
        }
        server.addFile("/api/resources/soft/" + sku + "/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"" + sku + "\", \"product_id\": \"" + productId
                           + "\", \"permalink\": \"" + server.url(file)
                           + "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", "
                             "\"size\": \"" + std::to_string(served.size()) + "\", \"checksum\": \"" + Md5Of(served)
                           + "\"" + signature + "}]}");
    }

    void recordInstalledBefore(const std::string& version)
    {
        fs::create_directories(fs::path(stateFile).parent_path());
        writeFile(stateFile, "{\"installed\": [{\"product_sku\": \"" + sku + "\", \"version\": \"" + version + "\"}]}");
        ::chmod(stateFile.c_str(), 0600);
    }
};

std::string ReasonLine(const std::string& errors)
{
    const std::string start = "Update of " + sku + " ";
    const std::size_t at = errors.find(start);
    return at == std::string::npos ? std::string() : errors.substr(at, errors.find('\n', at) - at);
}

// Everything the updater logged in this run.
std::string LogText(const std::string& home)
{
    std::string text;
    const fs::path logs = fs::path(home) / "Library/Logs/Corvane";
    if (fs::is_directory(logs))
        for (const fs::directory_entry& entry : fs::directory_iterator(logs))
            text += readWholeFile(entry.path().string());
    return text;
}

TEST_P(SignedReleaseRun, InstallsOnlyWhatATrustedKeySigned)
{
    const SignedCase& c = GetParam();
    const std::string good = ZipOf("2.0");
    const std::string served = c.tampered ? ZipOf("6.6") : good;
    publish(good, served);
    if (!c.installedBefore.empty())
        recordInstalledBefore(c.installedBefore);

    const ChildResult result = runChild(copiedUpdater, arguments(sku, server.baseUrl()), environment());

    EXPECT_EQ(result.exitCode, 7) << result.output << result.errors;
    const std::string reason = ReasonLine(result.errors);
    const std::string log = LogText(folder.file("home"));
    if (c.upToDate)
    {
        EXPECT_EQ(reason, "Update of " + sku + " to version 2.0 not needed: " + c.reason + ".") << result.errors;
        EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
        EXPECT_FALSE(fs::exists(folder.file("downloads/Product")));
        for (const RecordedRequest& r : server.requests())
            EXPECT_EQ(r.uri.find("/files/"), std::string::npos) << "nothing is fetched: " << r.uri;
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
        return;
    }
    if (c.reason.empty())
    {
        EXPECT_EQ(reason, "") << result.errors;
        EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
        EXPECT_EQ(readWholeFile(folder.file("downloads/Product/readme.txt")), "2.0");
        if (c.keyFile == KeyFile::None)
        {
            EXPECT_NE(log.find("releases are not signature-checked"), std::string::npos) << log;
            EXPECT_FALSE(fs::exists(stateFile)) << "an updater without keys keeps no record";
            return;
        }
        EXPECT_NE(log.find("Releases are installed only when signed by one of"), std::string::npos) << log;
        // The release just installed is the one that no later description may go back behind.
        EXPECT_NE(readWholeFile(stateFile).find("\"version\": \"2.0\""), std::string::npos);
        struct stat info{};
        EXPECT_EQ(::stat(stateFile.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        return;
    }
    EXPECT_EQ(reason.rfind("Update of " + sku + " not installed: ", 0), 0u) << result.errors;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(false));
    EXPECT_FALSE(fs::exists(folder.file("downloads/Product"))) << "nothing of the release is installed";
    EXPECT_FALSE(fs::exists(download)) << "a refused download is not kept";
    EXPECT_FALSE(fs::exists(download + ".confirm")) << "nor is its confirmation";
    EXPECT_NE(log.find(c.reason), std::string::npos) << "the log says which check failed:\n" << log;
}

void SignedForVersion(ReleaseStatement& s) { s.version = "1.9"; }
void SignedForSku(ReleaseStatement& s) { s.productSku = "OTHER"; }
void SignedExpired(ReleaseStatement& s)
{
    s.signedAt -= 3 * 86400;
    s.expiresAt = s.signedAt + 86400;
}

INSTANTIATE_TEST_SUITE_P(
    Releases, SignedReleaseRun,
    ::testing::Values(
        SignedCase{"SignedByTheMaker", KeyFile::Maker, "maker", {}, false, "", ""},
        SignedCase{"SignedByTheSecondOfTwoTrustedKeys", KeyFile::SecondAfterMaker, "second", {}, false, "", ""},
        SignedCase{"NewerThanTheLastInstalled", KeyFile::Maker, "maker", {}, false, "1.5", ""},
        SignedCase{"NoKeysAndNoSignature", KeyFile::None, nullptr, {}, false, "", ""},
        SignedCase{"Unsigned", KeyFile::Maker, nullptr, {}, false, "", "Release signature missing"},
        SignedCase{"SignedByAnotherKey", KeyFile::Maker, "other", {}, false, "",
                   "Release signature not made by a trusted key"},
        SignedCase{"BytesChangedWithSizeAndMd5FixedUp", KeyFile::Maker, "maker", {}, true, "",
                   "Release signature is for other bytes"},
        SignedCase{"StatementOfAnotherVersion", KeyFile::Maker, "maker", SignedForVersion, false, "",
                   "Release signature is for version \"1.9\""},
        SignedCase{"StatementOfAnotherSku", KeyFile::Maker, "maker", SignedForSku, false, "",
                   "Release signature is for product \"OTHER\""},
        SignedCase{"ExpiredStatement", KeyFile::Maker, "maker", SignedExpired, false, "", "Release signature expired"},
        SignedCase{"OlderThanTheLastInstalled", KeyFile::Maker, "maker", {}, false, "3.0",
                   "version 3.0 is installed", true},
        SignedCase{"SameAsTheLastInstalled", KeyFile::Maker, "maker", {}, false, "2.0", "version 2.0 is installed",
                   true},
        SignedCase{"MalformedKeyFile", KeyFile::Malformed, "maker", {}, false, "", "update key file cannot be used"},
        SignedCase{"KeyFileOfAnotherUser", KeyFile::OwnedByAnotherUser, "maker", {}, false, "",
                   "update-keys.pem belongs to another user"},
        SignedCase{"KeyFileWritableByOthers", KeyFile::WritableByOthers, "maker", {}, false, "",
                   "update-keys.pem may be written by other users"},
        SignedCase{"FolderInPlaceOfTheKeyFile", KeyFile::Folder, "maker", {}, false, "",
                   "update-keys.pem is not a regular file"},
        SignedCase{"FifoInPlaceOfTheKeyFile", KeyFile::Fifo, "maker", {}, false, "",
                   "update-keys.pem is not a regular file"},
        SignedCase{"DanglingLinkInPlaceOfTheKeyFile", KeyFile::DanglingLink, "maker", {}, false, "",
                   "update-keys.pem is a link"}),
    [](const ::testing::TestParamInfo<SignedCase>& param) { return std::string(param.param.name); });

// The maker's way: releases published with the publishing tool's --signing-key, one after the other, each tried
// with the same copy of the updater and the same user: a signed release installs, and then an older one signed
// with the same key, a newer one signed with another key and an unsigned one are refused.
class ToolSignedRun : public UpdaterRunFixture
{
protected:
    std::string site = folder.file("site");
    std::string copiedUpdater = folder.file("bundle/updater");
    Corvane::Tools::ResourcesServer server;

    void SetUp() override
    {
        UpdaterRunFixture::SetUp();
        fs::create_directories(site);
        fs::create_directories(folder.file("bundle/Resources"));
        fs::copy_file(updater, copiedUpdater);
        for (const char* name : {"maker", "other"})
            ASSERT_EQ(runChild("/usr/bin/openssl", {"openssl", "genpkey", "-algorithm", "ed25519", "-out",
                                                    folder.file(std::string(name) + ".key")})
                          .exitCode,
                      0);
        ASSERT_EQ(runChild("/usr/bin/openssl", {"openssl", "pkey", "-in", folder.file("maker.key"), "-pubout", "-out",
                                                folder.file("bundle/Resources/update-keys.pem")})
                      .exitCode,
                  0);
        server.serveFolder(site);
    }

    // Publishes `version` signed with `key` ("" for none).
    void publish(const std::string& version, const std::string& key)
    {
        const std::string installer = folder.file("MyProduct " + version + ".zip");
        TestZip zip;
        zip.file("MyProduct/VERSION", version);
        std::ofstream(installer, std::ios::binary) << zip.bytes();
        std::vector<std::string> command{"publish-release", "--folder", site, "--base-url", server.baseUrl(), "--sku",
                                         "my-product", "--version", version, "--installer", installer,
                                         "--allow-older"};
        if (!key.empty())
            command.insert(command.end(), {"--signing-key", folder.file(key + ".key")});
        const ChildResult published = runChild(PUBLISH_RELEASE_PATH, command);
        ASSERT_EQ(published.exitCode, 0) << published.output << published.errors;
    }

    // Runs the updater; gives its reason line (empty when it installed). Each run comes well after the one
    // before: not as an updater started together with another (whose lock tells what it installed).
    std::string run()
    {
        fs::remove(dump);
        if (fs::exists(folder.file("downloads")))
            for (const fs::directory_entry& entry : fs::directory_iterator(folder.file("downloads")))
                if (entry.path().filename().string().rfind(".updating-", 0) == 0)
                    fs::remove(entry.path());
        const ChildResult result = runChild(copiedUpdater, arguments("my-product", server.baseUrl()), environment());
        EXPECT_EQ(result.exitCode, 7) << result.output << result.errors;
        const std::string start = "Update of my-product ";
        const std::size_t at = result.errors.find(start);
        return at == std::string::npos ? std::string() : result.errors.substr(at, result.errors.find('\n', at) - at);
    }

    std::size_t installerRequests() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.uri.rfind("/files/", 0) == 0 && r.uri.find(".zip") != std::string::npos ? 1 : 0;
        return n;
    }

    void expectRefused(const std::string& reason, const std::string& check)
    {
        EXPECT_NE(reason.find(check), std::string::npos) << reason;
        EXPECT_EQ(relaunchedWith(), expectedRelaunch(false));
        EXPECT_EQ(readWholeFile(folder.file("downloads/MyProduct/VERSION")), "2.0") << "the installed release stays";
        for (const fs::directory_entry& entry : fs::directory_iterator(folder.file("downloads")))
            EXPECT_NE(entry.path().extension(), ".zip") << "a refused download is not kept: " << entry.path();
    }
};

TEST_F(ToolSignedRun, InstallsWhatTheMakerSignedAndNothingElse)
{
    publish("2.0", "maker");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    EXPECT_EQ(readWholeFile(folder.file("downloads/MyProduct/VERSION")), "2.0");
    EXPECT_EQ(LogText(folder.file("home")).find("failed"), std::string::npos) << "a good install is told as one";

    // Run again: the release this updater installed is the installed version, and nothing is fetched.
    const std::size_t fetched = installerRequests();
    EXPECT_EQ(run(), "Update of my-product to version 2.0 not needed: version 2.0 is installed.");
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    EXPECT_EQ(installerRequests(), fetched);

    // An older release is never installed over it: the product counts as up to date.
    publish("1.5", "maker");
    EXPECT_EQ(run(), "Update of my-product to version 1.5 not needed: version 2.0 is installed.");
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    EXPECT_EQ(readWholeFile(folder.file("downloads/MyProduct/VERSION")), "2.0");

    publish("3.0", "other");
    expectRefused(run(), "Release signature not made by a trusted key");

    publish("3.1", "");
    expectRefused(run(), "Release signature missing");
}

// The block map of a signed release is used only when a trusted key signed it as the installer's map: one
// whose statement is another's (here the installer's own) is left unused, and the installer comes whole.
TEST_F(ToolSignedRun, ASignedBlockMapIsUsedOnlyWhenItsStatementChecks)
{
    publish("2.0", "maker");
    EXPECT_EQ(run(), "");
    publish("2.1", "maker");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(readWholeFile(folder.file("downloads/MyProduct/VERSION")), "2.1");
    std::string log = LogText(folder.file("home"));
    EXPECT_NE(log.find("Differential download complete"), std::string::npos) << log;

    publish("2.2", "maker");
    const std::string description = site + "/api/resources/soft/my-product/mac/latest";
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(description, tree);
    boost::property_tree::ptree& element = tree.get_child("resources").front().second;
    element.put_child("block_map.release_signature", element.get_child("release_signature"));
    boost::property_tree::write_json(description, tree);
    EXPECT_EQ(run(), "");
    EXPECT_EQ(readWholeFile(folder.file("downloads/MyProduct/VERSION")), "2.2");
    log = LogText(folder.file("home"));
    EXPECT_NE(log.find("The block map of my-product is left unused, its installer is downloaded whole: Release "
                       "signature"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Differential download complete"), log.rfind("Differential download complete"))
        << "only 2.1 was made from its base";
}

} // namespace
} // namespace Corvane::Testing
