// The publishing tool's signatures: each published file's statement as the updater checks it, the README's
// openssl recipe run on a published folder, and what the program says of a shared key and a refused one
// (the refused keys themselves are cases of the publisher's table of bad input).
#include "tests/common/ChildProcess.h"
#include "tests/tools/PublishingTest.h"
#include "tools/publish-release/ReleasePublisher.h"
#include "updatemanager/src/model/EvpDigest.h"
#include "updatemanager/src/model/ProductInfo.h"
#include "updatemanager/src/net/ResourcesApi.h"
#include "updatemanager/src/signing/SignedStatement.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <sstream>

namespace Corvane::Tools {
namespace {

namespace fs = boost::filesystem;
using boost::property_tree::ptree;
using Corvane::Testing::TempFolder;
using Corvane::Testing::readWholeFile;
using Corvane::Testing::runChild;
using UpdateManager::ReleaseStatement;
using UpdateManager::SignedStatement;

// Picks the first entry under "resources", which is the product itself. The result points into
// `description`, so the parsed tree must outlive it; tests that go on using the product keep the
// tree in a local first. A description without "resources" makes get_child throw.
const ptree& productElement(const ptree& description)
{
    return description.get_child("resources").front().second;
}

// Hashes the bytes on disk afresh, so that a test compares a statement with the file itself and
// not with a digest that the publisher reported. A failed read is recorded with the path, but the
// test goes on.
std::string sha256Of(const std::string& path)
{
    UpdateManager::Sha256Digest digest;
    EXPECT_TRUE(digest.updateFromFile(path, -1)) << path;
    return digest.hex();
}

class ReleaseSigningTest : public PublishingTest
{
protected:
    // The key pair that signs in these tests. It is written below the base fixture's `work`
    // folder, which exists by then because base members are built first.
    MakerKey maker{work, "maker"};

    // Holds the maker's public key alone, read from its file on each call, so a statement signed
    // by another key finds no match here.
    UpdateManager::TrustedKeys trusted() const
    {
        UpdateManager::TrustedKeys keys;
        std::string why;
        EXPECT_TRUE(keys.addPem(readWholeFile(maker.publicPath), why)) << why;
        return keys;
    }

    // The publishing program run on release() into the site with `more` arguments.
    Testing::ChildResult publishWithProgram(const std::vector<std::string>& more) const
    {
        const Release r = release();
        // The first entry is the child's argv[0]; the path of the program goes to runChild
        // separately. The product is named by its SKU only, and the caller's options come last.
        std::vector<std::string> arguments = {"publish-release", "--folder", site, "--base-url", r.baseUrl,
                                              "--sku", r.sku, "--version", r.version, "--installer", r.installer};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return runChild(PUBLISH_RELEASE_PROGRAM, arguments);
    }
};

// The statement of an element, read as the updater reads it.
std::optional<SignedStatement> signedStatementOf(const ptree& element)
{
    // find() looks at direct children only, so the product's lookup cannot pick up a signature
    // that belongs to its block map or to a component. An absent signature gives nullopt without a
    // failure, which leaves the verdict to the caller.
    const auto found = element.find(SignedStatement::key);
    if (found == element.not_found())
        return std::nullopt;
    std::string why;
    // A missing statement or signature becomes "" and is left to fromBase64 to judge, where get
    // without a default would throw. An unreadable pair fails the test here with its reason, and
    // the caller still gets nullopt.
    std::optional<SignedStatement> read =
        SignedStatement::fromBase64(found->second.get<std::string>(SignedStatement::statementKey, ""),
                                    found->second.get<std::string>(SignedStatement::signatureKey, ""), why);
    EXPECT_TRUE(read) << why;
    return read;
}

// Publishes two installers and two components with one key, then walks every description and
// checks each signature twice: field by field against the published file, and through the
// updater's own check.
TEST_F(ReleaseSigningTest, EachPublishedFileGetsAStatementThatTheUpdaterAccepts)
{
    Release r = release("2.1.3");
    r.productId = "4711";
    r.armInstaller = work.write("arm/MyProduct.zip", installerZip("2.1.3 ARM"));
    r.components.push_back({"effects", "fx-pack", "3.1", work.write("fx.zip", "effects")});
    r.components.push_back({"voices", "voice-pack", "1.0.7", work.write("voices.zip", "voices, more of them")});
    r.signingKey = maker.privatePath;
    r.expiresInDays = 30;
    // Taken on both sides of publishing, the two times bracket signedAt without a fixed clock.
    // `after` also serves as the current time in the updater's check, so no statement is dated in
    // its future.
    const std::int64_t before = std::time(nullptr);
    const PublishedRelease published = ReleasePublisher(r).publish();
    const std::int64_t after = std::time(nullptr);
    EXPECT_TRUE(published.warnings.empty());
    EXPECT_EQ(published.signedBy, readWholeFile(maker.publicPath));

    struct Signed
    {
        std::string description; // the file
        std::string element;     // "" for the product element, "map" for its block map, else a component's index
        std::string item;
        std::string version;
        std::string file;        // the published bytes
    };
    std::vector<Signed> cases;
    // The release is described once under its SKU and once under its identifier, and both must
    // carry the same signatures. Each name gives two installers, two block maps and two components
    // in each of two descriptions: 2 * (2 + 2 + 4) = 16 cases.
    for (const std::string id : {"my-product", "4711"})
    {
        cases.push_back({description(id), "", "installer", "2.1.3", published.installer.path});
        cases.push_back({description(id, true), "", "arm-installer", "2.1.3", published.armInstaller.path});
        cases.push_back({description(id), "map", "installer-block-map", "2.1.3", published.installer.blockMap.path});
        cases.push_back(
            {description(id, true), "map", "arm-installer-block-map", "2.1.3", published.armInstaller.blockMap.path});
        // Components appear in the plain and in the ARM description alike, and their item has no
        // "arm-" prefix, unlike that of the installer and its block map.
        for (const bool arm : {false, true})
        {
            cases.push_back({description(id, arm), "0", "component fx-pack", "3.1", published.components[0].path});
            cases.push_back({description(id, arm), "1", "component voice-pack", "1.0.7", published.components[1].path});
        }
    }
    for (const Signed& c : cases)
    {
        // Names the description and the item in any failure below, since all cases share the same
        // assertions.
        SCOPED_TRACE(c.description + " " + c.item);
        const ptree tree = readJson(c.description);
        const ptree& product = productElement(tree);
        // Each branch yields a reference into `tree`, so nothing is copied. A component's index
        // follows the order of r.components: "0" is fx-pack and "1" is voice-pack.
        const ptree& element =
            c.element.empty()  ? product
            : c.element == "map" ? product.get_child("block_map")
                                 : std::next(product.get_child("components").begin(), std::stoi(c.element))->second;
        const std::optional<SignedStatement> signedStatement = signedStatementOf(element);
        // Must be fatal, as the optional is dereferenced below. It ends the whole test, so later
        // cases do not run.
        ASSERT_TRUE(signedStatement);
        std::string why;
        const std::optional<ReleaseStatement> statement = ReleaseStatement::parse(signedStatement->statement, why);
        ASSERT_TRUE(statement) << why;
        // The statement names both the SKU and the identifier, whichever of the two the
        // description was found under.
        EXPECT_EQ(statement->productSku, "my-product");
        EXPECT_EQ(statement->productId, "4711");
        EXPECT_EQ(statement->item, c.item);
        EXPECT_EQ(statement->version, c.version);
        EXPECT_EQ(statement->size, fs::file_size(c.file));
        EXPECT_EQ(statement->sha256, sha256Of(c.file));
        EXPECT_GE(statement->signedAt, before);
        EXPECT_LE(statement->signedAt, after);
        // Expiry counts whole days of 86400 seconds from the moment of signing: 30 days are
        // 2592000 seconds.
        EXPECT_EQ(statement->expiresAt, statement->signedAt + 30 * 86400);
        // What the updater compares: the description's own values, the bytes, the trusted key.
        const UpdateManager::DescribedRelease described{
            product.get<std::string>("product_sku"), product.get<std::string>("product_id", ""), c.item,
            c.element.empty() || c.element == "map" ? product.get<std::string>("version")
                                                    : element.get<std::string>("hash")};
        // The version handed over depends on the element: the installer and its block map go by
        // the product's "version", a component by its own "hash" value. Size and digest come from
        // the file on disk, so the description, the statement and the bytes must all agree.
        EXPECT_EQ(UpdateManager::CheckReleaseSignature(trusted(), signedStatement, described, fs::file_size(c.file),
                                                       sha256Of(c.file), after),
                  "");
    }
    // The reader of the updater without keys takes the signed description as before.
    UpdateManager::ProductInfo record;
    record.scanned.id = "my-product";
    ASSERT_TRUE(UpdateManager::AddResourceServerInfo(record, productElement(readJson(description("my-product")))));
    EXPECT_EQ(record.latestVersion, "2.1.3");
    EXPECT_EQ(record.components.size(), 2u);
}

// With the SKU left empty, the description still has a "product_sku", and the statement must
// repeat that very value. The test therefore compares the two and does not spell out what the
// publisher fills in.
TEST_F(ReleaseSigningTest, AProductNamedByItsIdentifierAloneIsSignedAsItsDescriptionNamesIt)
{
    Release r = release();
    r.sku.clear();
    r.productId = "4711";
    r.signingKey = maker.privatePath;
    ReleasePublisher(r).publish();
    const ptree tree = readJson(description("4711"));
    const ptree& product = productElement(tree);
    const std::optional<SignedStatement> signedStatement = signedStatementOf(product);
    ASSERT_TRUE(signedStatement);
    std::string why;
    const std::optional<ReleaseStatement> statement = ReleaseStatement::parse(signedStatement->statement, why);
    ASSERT_TRUE(statement) << why;
    EXPECT_EQ(statement->productSku, product.get<std::string>("product_sku"));
    EXPECT_EQ(statement->productId, "4711");
    // No expiresInDays was set, so the statement carries no expiry at all.
    EXPECT_FALSE(statement->expiresAt);
}

TEST_F(ReleaseSigningTest, WithoutAKeyTheDescriptionsHaveNoNewKeys)
{
    Release r = release();
    r.productId = "4711";
    r.armInstaller = work.write("arm/MyProduct.zip", installerZip("ARM"));
    r.components.push_back({"effects", "fx-pack", "3.1", work.write("fx.zip", "effects")});
    const PublishedRelease published = ReleasePublisher(r).publish();
    EXPECT_TRUE(published.signedBy.empty());
    EXPECT_TRUE(published.warnings.empty());
    EXPECT_TRUE(published.installer.sha256.empty());
    // Two names, the SKU and the identifier, times two installers, plain and ARM.
    ASSERT_EQ(published.descriptions.size(), 4u);
    for (const std::string& path : published.descriptions)
    {
        // Searches the raw text and not the parsed tree, so that a key left at any depth is found,
        // in a block map or a component too.
        const std::string text = readWholeFile(path);
        EXPECT_EQ(text.find("release_signature"), std::string::npos) << path;
        EXPECT_EQ(text.find("statement"), std::string::npos) << path;
    }
}

// Publishes the same version into the same site three times: signed, signed again with other
// settings, and unsigned.
TEST_F(ReleaseSigningTest, PublishingAgainSignsAgainAndWithoutTheKeyWarnsThatTheSignaturesGo)
{
    Release r = release();
    r.components.push_back({"effects", "fx-pack", "3.1", work.write("fx.zip", "effects")});
    r.signingKey = maker.privatePath;
    const PublishedRelease first = ReleasePublisher(r).publish();

    r.name = "My Product, renamed";
    // The first publication had no expiry, so finding one further down proves that the second
    // wrote a fresh statement and did not keep the old one.
    r.expiresInDays = 7;
    const PublishedRelease second = ReleasePublisher(r).publish();
    EXPECT_TRUE(second.warnings.empty());
    const ptree tree = readJson(description("my-product"));
    const ptree& product = productElement(tree);
    const std::optional<SignedStatement> again = signedStatementOf(product);
    ASSERT_TRUE(again);
    // The installer's bytes are the same in both publications, which is why the size and path from
    // `first` still fit the second statement.
    const UpdateManager::DescribedRelease described{"my-product", "", "installer", "2.0"};
    EXPECT_EQ(UpdateManager::CheckReleaseSignature(trusted(), again, described, first.installer.size,
                                                   sha256Of(first.installer.path), std::time(nullptr)),
              "");
    std::string why;
    EXPECT_TRUE(ReleaseStatement::parse(again->statement, why)->expiresAt) << why;

    r.signingKey.clear();
    r.expiresInDays = 0;
    const PublishedRelease unsigned_ = ReleasePublisher(r).publish();
    // One warning is expected for the release, although both its installer and its component had
    // been signed.
    ASSERT_EQ(unsigned_.warnings.size(), 1u);
    EXPECT_NE(unsigned_.warnings[0].find("was signed, and the one that replaces it is not"), std::string::npos)
        << unsigned_.warnings[0];
    EXPECT_EQ(readWholeFile(description("my-product")).find("release_signature"), std::string::npos);
}

// A key file that its group or others can read: the program warns in a line of its own and signs all the same.
class SharedKeyFile : public ReleaseSigningTest, public ::testing::WithParamInterface<std::pair<unsigned, bool>>
{
};

TEST_P(SharedKeyFile, DrawsAWarningAndSignsAllTheSame)
{
    // `warns` is compared with whether the text was found, so a private mode fails the test if the
    // warning shows up, just as a shared mode does if it is missing.
    const auto [mode, warns] = GetParam();
    ASSERT_EQ(::chmod(maker.privatePath.c_str(), mode), 0);
    const Testing::ChildResult run = publishWithProgram({"--signing-key", maker.privatePath});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors.find("publish-release: warning: the signing key \"" + maker.privatePath +
                              "\" can be read by other users") != std::string::npos,
              warns)
        << run.errors;
    EXPECT_TRUE(signedStatementOf(productElement(readJson(description("my-product")))));
    // The program prints the public half of the key in full on its standard output.
    EXPECT_NE(run.output.find(readWholeFile(maker.publicPath)), std::string::npos) << run.output;
}

// The warning follows the read bits of group and others, 0044: 0640 keeps 0040 and 0604 keeps
// 0004, so both warn, while 0700 keeps none. Each mode leaves the owner able to read, since
// signing must succeed.
INSTANTIATE_TEST_SUITE_P(Modes, SharedKeyFile,
                         ::testing::Values(std::make_pair(0600u, false), std::make_pair(0400u, false),
                                           std::make_pair(0700u, false), std::make_pair(0640u, true),
                                           std::make_pair(0604u, true), std::make_pair(0644u, true)),
                         [](const ::testing::TestParamInfo<std::pair<unsigned, bool>>& p) {
                             // Test names allow only letters, digits and underscores and must be
                             // unique. The octal digits give, for example, "Mode0640".
                             std::ostringstream name;
                             name << "Mode0" << std::oct << p.param.first;
                             return name.str();
                         });

// The README's block that checks a published signature with the openssl command.
std::string readmeCheck()
{
    const std::string readme = readWholeFile(UPDATER_README_PATH);
    const std::string opening = "```sh\n";
    // Tries the sh blocks in order and returns the first that verifies with openssl, without its
    // fences and its last newline. Stepping on by one character is enough to leave the current
    // fence behind.
    for (std::size_t begin = readme.find(opening); begin != std::string::npos; begin = readme.find(opening, begin + 1))
    {
        const std::size_t end = readme.find("\n```", begin + opening.size());
        const std::string block = readme.substr(begin + opening.size(), end - begin - opening.size());
        if (block.find("openssl pkeyutl -verify") != std::string::npos)
            return block;
    }
    // Throwing makes the recipe tests fail if the block is dropped from the README or reworded; an
    // empty script would exit with 0.
    throw std::runtime_error("the README has no ```sh block that runs openssl pkeyutl -verify");
}

// `change` runs after publishing and before the recipe. The two verdicts are kept apart because a
// signature can be good while the installer no longer matches what was signed.
struct RecipeCase
{
    const char* name;
    std::function<void(const TempFolder& work, const MakerKey& other, const std::string& installer)> change;
    bool signatureVerifies; // openssl's own verdict
    bool passes;            // the whole block: the signature and the installer's SHA-256
};

class ReadmeRecipe : public ReleaseSigningTest, public ::testing::WithParamInterface<RecipeCase>
{
};

TEST_P(ReadmeRecipe, ChecksAPublishedSignatureWithTheOpensslCommand)
{
    const MakerKey other(work, "other");
    const Testing::ChildResult published =
        publishWithProgram({"--signing-key", maker.privatePath, "--expires-in", "30"});
    ASSERT_EQ(published.exitCode, 0) << published.errors;
    // The recipe runs inside the work folder and finds the trusted key there as update-keys.pem.
    // The copy comes before `change`, so that a case can replace it.
    fs::copy_file(maker.publicPath, work.file("update-keys.pem"));
    GetParam().change(work, other, site + "/files/soft/my-product/2.0/MyProduct-2.0.zip");

    // With -e the shell stops at the first failing command, so a failed signature check cannot be
    // hidden by a later step that succeeds. The quotes keep a path with spaces in one piece.
    const Testing::ChildResult checked =
        runChild("/bin/sh", {"sh", "-ec", "cd '" + work.path().string() + "'\n" + readmeCheck()});
    EXPECT_EQ(checked.exitCode == 0, GetParam().passes) << checked.output << checked.errors;
    // The exit code alone does not tell which step failed, so openssl's own message is looked for
    // as well.
    EXPECT_EQ(checked.output.find("Signature Verified Successfully") != std::string::npos,
              GetParam().signatureVerifies)
        << checked.output << checked.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadmeRecipe,
    ::testing::Values(
        RecipeCase{"AsPublished", [](const TempFolder&, const MakerKey&, const std::string&) {}, true, true},
        RecipeCase{"AnotherKeyTrusted",
                   [](const TempFolder& w, const MakerKey& other, const std::string&) {
                       // update-keys.pem is already there with the maker's key, and copy_file
                       // refuses an existing target unless told to overwrite.
                       fs::copy_file(other.publicPath, w.file("update-keys.pem"),
                                     fs::copy_option::overwrite_if_exists);
                   },
                   false, false},
        RecipeCase{"InstallerBytesChanged",
                   [](const TempFolder& w, const MakerKey&, const std::string& installer) {
                       // The signature covers the statement, not the installer directly. It still
                       // verifies after the swap, and only the SHA-256 comparison fails.
                       fs::remove(installer);
                       fs::copy_file(w.write("other.zip", installerZip("2.0, rebuilt")), installer);
                   },
                   true, false}),
    [](const ::testing::TestParamInfo<RecipeCase>& p) { return std::string(p.param.name); });

// The program refuses a key that cannot sign with a clear first line, exits with 1 and writes nothing.
TEST_F(ReleaseSigningTest, TheProgramRefusesAPublicKeyAndWritesNothing)
{
    const Testing::ChildResult run = publishWithProgram({"--signing-key", maker.publicPath});
    EXPECT_EQ(run.exitCode, 1);
    // rfind with position 0 can match only at the very start, so the refusal must be the first
    // thing on the error stream.
    EXPECT_EQ(run.errors.rfind("publish-release: the signing key is refused: " + maker.publicPath +
                                   " holds no private key",
                               0),
              0u)
        << run.errors;
    // Not even the site folder exists, so the key is refused before any output is created.
    EXPECT_FALSE(fs::exists(site));
}

} // namespace
} // namespace Corvane::Tools
