/*
 * Tests the signing chain from key files to the decision about a release. MakerKey has the openssl
 * command make real Ed25519 keys in a temporary folder, SignedStatement signs statements with
 * them, and CheckReleaseSignature judges the result against a set of trusted keys. Further tests
 * cover the base64 form, the key texts and key files that must be refused, and how UpdateKeys
 * joins built-in keys with a file. The key file test changes file owners and so has to run as
 * root.
 */
#include "tests/common/ChildProcess.h"
#include "tests/common/TempFolder.h"
#include "tests/common/Unprivileged.h"
#include "updatemanager/src/model/EvpDigest.h"
#include "updatemanager/src/signing/SignedStatement.h"
#include "updatemanager/src/signing/UpdateKeys.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace Corvane::UpdateManager {
namespace {

using Testing::TempFolder;

// Handed to the check as the current time, so that expiry does not depend on the day the tests
// run.
constexpr std::int64_t now = 1797379200;

// A key pair made by the openssl command, as a maker makes one.
struct MakerKey
{
    // Runs two commands in order: the second derives the public key from the private file the
    // first one wrote. A failure throws, so a constructed MakerKey has both files and a loaded
    // key.
    MakerKey(const TempFolder& folder, const std::string& name)
        : privatePath(folder.file(name + ".key")), publicPath(folder.file(name + ".pub"))
    {
        const Testing::ChildResult made =
            Testing::runChild("/usr/bin/openssl", {"openssl", "genpkey", "-algorithm", "ed25519", "-out", privatePath});
        const Testing::ChildResult pub =
            Testing::runChild("/usr/bin/openssl", {"openssl", "pkey", "-in", privatePath, "-pubout", "-out", publicPath});
        if (made.exitCode != 0 || pub.exitCode != 0)
            throw std::runtime_error("openssl cannot make a key: " + made.errors + pub.errors);
        std::string why;
        std::optional<Ed25519Key> read = Ed25519Key::loadPrivate(privatePath, why);
        if (!read)
            throw std::runtime_error(why);
        // Optional because the key can be read only after the commands have run. Once the
        // constructor returns it holds a value, which is why the tests dereference it unchecked.
        key.emplace(*read);
    }

    std::string publicPem() const { return Testing::readWholeFile(publicPath); }

    std::string privatePath;
    std::string publicPath;
    std::optional<Ed25519Key> key;
};

std::string Sha256Of(const std::string& bytes)
{
    Sha256Digest digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

// 21 bytes long; the "other size" case below expects that number in its reason.
const std::string installerBytes = "the installer's bytes";
const DescribedRelease described{"SKU-1", "42", "installer", "2.1.0"};

// A statement that agrees with `described` in every field, signed a minute before `now` and valid
// for another hour. Tests spoil one field at a time, so a refusal can be put down to that field.
ReleaseStatement StatementOf(const std::string& bytes)
{
    return ReleaseStatement{"SKU-1", "42", "installer", "2.1.0", bytes.size(), Sha256Of(bytes), now - 60, now + 3600};
}

class SignatureTest : public ::testing::Test
{
protected:
    // Declared before the keys because members are constructed in order and both keys write their
    // files here.
    TempFolder folder;
    MakerKey maker{folder, "maker"};
    MakerKey other{folder, "other"};
};

TEST_F(SignatureTest, Sha256IsTheStandardDigest)
{
    // The published SHA-256 example for "abc", so the digest is compared with a value from outside
    // this code.
    EXPECT_EQ(Sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(SignatureTest, TheOpensslCommandVerifiesWhatTheKeySigned)
{
    const SignedStatement made = SignedStatement::make(StatementOf(installerBytes), *maker.key);
    const std::string statement = folder.write("statement", made.statement);
    const std::string signature = folder.write("statement.sig", made.signature);
    // Ed25519 signs the message itself rather than a digest of it, hence -rawin with the statement
    // file. The signature file holds the raw signature bytes, not base64.
    const Testing::ChildResult checked = Testing::runChild(
        "/usr/bin/openssl", {"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", maker.publicPath, "-rawin", "-in",
                             statement, "-sigfile", signature});
    EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
    EXPECT_NE(checked.output.find("Signature Verified Successfully"), std::string::npos);
}

TEST_F(SignatureTest, EachCheckOfARelease)
{
    TrustedKeys trusted;
    std::string why;
    // Both keys arrive in one text, with the maker's second. The first case therefore passes only
    // if the check goes on after a key that does not match.
    ASSERT_TRUE(trusted.addPem(other.publicPem() + maker.publicPem(), why)) << why;
    // Returns an optional so that signed rows and the unsigned row, which holds std::nullopt, fit
    // the same field.
    auto signedBy = [](const MakerKey& key, ReleaseStatement statement) {
        return std::optional<SignedStatement>(SignedStatement::make(statement, *key.key));
    };
    ReleaseStatement otherVersion = StatementOf(installerBytes);
    otherVersion.version = "2.0.0";
    ReleaseStatement otherSku = StatementOf(installerBytes);
    otherSku.productSku = "SKU-2";
    ReleaseStatement component = StatementOf(installerBytes);
    component.item = ComponentItem("plugin");
    ReleaseStatement expired = StatementOf(installerBytes);
    expired.expiresAt = now - 1;
    std::optional<SignedStatement> tampered = signedBy(maker, StatementOf(installerBytes));
    // Changes the signed text but keeps the old signature. The replacement has the same five
    // characters' length, and the expected reason is the signature, not the version.
    tampered->statement.replace(tampered->statement.find("2.1.0"), 5, "9.9.9");
    // This key is made like the others but is not added to `trusted`; its signature is valid in
    // itself.
    TempFolder outsider;
    MakerKey untrusted{outsider, "untrusted"};
    struct Case
    {
        const char* name;
        std::optional<SignedStatement> statement;
        // The bytes as received. "THE installer's bytes" keeps the length of 21, so only the
        // digest can tell it apart; the added "!" makes 22, and the reason names the 21 that were
        // signed.
        std::string bytes;
        const char* failure; // start of the reason; empty when the release is accepted
    } cases[] = {
        {"good, second key", signedBy(maker, StatementOf(installerBytes)), installerBytes, ""},
        {"good, first key", signedBy(other, StatementOf(installerBytes)), installerBytes, ""},
        {"unsigned", std::nullopt, installerBytes, "Release signature missing"},
        {"untrusted key", signedBy(untrusted, StatementOf(installerBytes)), installerBytes, "Release signature not made by a trusted key"},
        {"statement changed after signing", tampered, installerBytes, "Release signature not made by a trusted key"},
        {"other bytes, same size", signedBy(maker, StatementOf(installerBytes)), "THE installer's bytes", "Release signature is for other bytes"},
        {"other size", signedBy(maker, StatementOf(installerBytes)), installerBytes + "!", "Release signature is for 21 bytes"},
        {"other version", signedBy(maker, otherVersion), installerBytes, "Release signature is for version \"2.0.0\""},
        {"other product", signedBy(maker, otherSku), installerBytes, "Release signature is for product \"SKU-2\""},
        {"a component's statement", signedBy(maker, component), installerBytes, "Release signature is for item"},
        {"expired", signedBy(maker, expired), installerBytes, "Release signature expired"},
    };
    for (const Case& row : cases)
    {
        // Size and digest are taken from the received bytes, not from the statement, as a receiver
        // would do it.
        const std::string failure =
            CheckReleaseSignature(trusted, row.statement, described, row.bytes.size(), Sha256Of(row.bytes), now);
        if (std::string(row.failure).empty())
            EXPECT_EQ(failure, "") << row.name;
        else
            EXPECT_EQ(failure.rfind(row.failure, 0), 0u) << row.name << ": " << failure;
    }
}

TEST_F(SignatureTest, TravelFormIsCanonicalBase64)
{
    const SignedStatement made = SignedStatement::make(StatementOf(installerBytes), *maker.key);
    std::string why;
    const std::optional<SignedStatement> read =
        SignedStatement::fromBase64(made.statementBase64(), made.signatureBase64(), why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->statement, made.statement);
    EXPECT_EQ(read->signature, made.signature);
    // In turn: a length that is no multiple of four, padding inside a group, a line feed, a space,
    // left-over bits that are not zero, and characters outside the alphabet. "YWJ=" would decode
    // to "ab" like "YWI=", but J is 9 (001001) and its last two bits must be 0; accepting both
    // would give one value two spellings.
    for (const std::string bad : {"abc", "ab=c", "YWJj\n", "YW Jj", "YWJ=", "****"})
        EXPECT_FALSE(FromBase64(bad)) << bad;
    EXPECT_EQ(FromBase64("YWI="), std::optional<std::string>("ab"));
    EXPECT_EQ(FromBase64(""), std::optional<std::string>(""));
}

TEST_F(SignatureTest, KeyTextsThatAreRefused)
{
    const std::string rsaKey = folder.file("rsa.pub");
    // The exit code of a shell pipeline is that of its last command, here the one that writes the
    // public key.
    ASSERT_EQ(Testing::runChild("/bin/sh", {"sh", "-c", "openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:1024 2>/dev/null"
                                                        " | openssl pkey -pubout -out " + rsaKey}).exitCode, 0);
    std::string damaged = maker.publicPem();
    // The line feed ends the BEGIN line, so this hits the fifth character of the base64 text. An
    // asterisk is not in the base64 alphabet.
    damaged[damaged.find('\n') + 5] = '*';
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"no PEM block", "just text\n"},
        {"a private key", Testing::readWholeFile(maker.privatePath)},
        {"an RSA key", Testing::readWholeFile(rsaKey)},
        {"a damaged block", damaged},
        {"a good key, then an RSA key", maker.publicPem() + Testing::readWholeFile(rsaKey)},
    };
    for (const auto& [name, text] : cases)
    {
        TrustedKeys trusted;
        std::string why;
        EXPECT_FALSE(trusted.addPem(text, why)) << name;
        // Adding is all or nothing: in the last case the good key in front of the RSA key must not
        // stay behind.
        EXPECT_TRUE(trusted.empty()) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
}

TEST_F(SignatureTest, PrivateKeysThatAreRefused)
{
    const std::string rsaKey = folder.file("rsa.key");
    ASSERT_EQ(Testing::runChild("/usr/bin/openssl", {"openssl", "genpkey", "-algorithm", "rsa", "-pkeyopt",
                                                     "rsa_keygen_bits:1024", "-out", rsaKey}).exitCode, 0);
    // A private key of the wrong algorithm, a public key where a private one is needed, and a path
    // without a file.
    for (const std::string& path : {rsaKey, maker.publicPath, folder.file("missing.key")})
    {
        std::string why;
        EXPECT_FALSE(Ed25519Key::loadPrivate(path, why)) << path;
        EXPECT_FALSE(why.empty());
    }
}

TEST_F(SignatureTest, KeyFilesAreCheckedAsTheUserWhoReadsThem)
{
    const std::string own = folder.write("own.pem", maker.publicPem());
    // Its owner is left alone, so it belongs to the user running the test, which is root since the
    // chown calls below must succeed.
    const std::string administrators = folder.write("root.pem", maker.publicPem());
    const std::string foreign = folder.write("foreign.pem", maker.publicPem());
    const std::string writable = folder.write("writable.pem", maker.publicPem());
    const std::string link = folder.file("link.pem");
    const std::string fifo = folder.file("fifo.pem");
    // Points to a file that is itself accepted, so the refusal is due to the link.
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    // Gets the reader as owner and no write access for others, which leaves its type as the reason
    // to refuse it. A plain open for reading would also block here, as no process writes to it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(chown(own.c_str(), Testing::unprivilegedUid(), Testing::unprivilegedGid()), 0);
    ASSERT_EQ(chown(fifo.c_str(), Testing::unprivilegedUid(), Testing::unprivilegedGid()), 0);
    // The mode stays as written, so the owner is what sets this file apart from own.pem.
    ASSERT_EQ(chown(foreign.c_str(), 4242, 4242), 0);
    ASSERT_EQ(chown(writable.c_str(), Testing::unprivilegedUid(), Testing::unprivilegedGid()), 0);
    // Same owner as own.pem; the write bit for the group makes the difference.
    ASSERT_EQ(chmod(writable.c_str(), 0664), 0);
    // Has to come before the run below, which reaches these paths as another user.
    Testing::openToEveryone(folder.path().string());
    // The expectations in the lambda run without root's rights, since root could read all these
    // files whatever their mode. Their outcome comes back through the returned result, which is
    // checked here.
    EXPECT_TRUE(Testing::unprivilegedRunPassed(Testing::runUnprivileged([&] {
        const std::pair<std::string, TrustedKeys::FileResult> cases[] = {
            {own, TrustedKeys::FileResult::Added},
            {administrators, TrustedKeys::FileResult::Added},
            {folder.file("missing.pem"), TrustedKeys::FileResult::Missing},
            {foreign, TrustedKeys::FileResult::Refused},
            {writable, TrustedKeys::FileResult::Refused},
            {link, TrustedKeys::FileResult::Refused},
            {fifo, TrustedKeys::FileResult::Refused},
        };
        for (const auto& [path, expected] : cases)
        {
            TrustedKeys trusted;
            std::string why;
            EXPECT_EQ(trusted.addFile(path, why), expected) << path << ": " << why;
            // A file that is missing or refused must leave the key set empty.
            EXPECT_EQ(trusted.empty(), expected != TrustedKeys::FileResult::Added) << path;
        }
    })));
}

TEST_F(SignatureTest, UpdateKeysComeFromTheBuildAndTheBundle)
{
    const std::string keyFile = folder.write("update-keys.pem", maker.publicPem());
    // Has a BEGIN line but no END line, and its content is not base64.
    const std::string damagedFile = folder.write("damaged.pem", "-----BEGIN PUBLIC KEY-----\nnot base64\n");
    using State = UpdateKeys::State;
    // A missing file counts like no file at all, whereas an existing file without a usable key is
    // refused. One damaged source refuses the whole set, even when the other source is good.
    const struct
    {
        const char* name;
        std::string builtIn;
        std::string file;
        State state;
        std::size_t keys;
    } cases[] = {
        {"none", "", "", State::Unsigned, 0},
        {"no file where the bundle's would be", "", folder.file("missing.pem"), State::Unsigned, 0},
        {"the bundle's file", "", keyFile, State::Trusted, 1},
        {"built in only", other.publicPem(), "", State::Trusted, 1},
        {"both", other.publicPem(), keyFile, State::Trusted, 2},
        {"a damaged file", other.publicPem(), damagedFile, State::Refused, 0},
        {"a damaged built-in list", "-----BEGIN PUBLIC KEY-----\n", keyFile, State::Refused, 0},
        {"an empty file", "", folder.write("empty.pem", ""), State::Refused, 0},
    };
    for (const auto& row : cases)
    {
        const UpdateKeys keys = UpdateKeys::load(row.builtIn, row.file);
        EXPECT_EQ(keys.state(), row.state) << row.name << ": " << keys.description();
        // The count is not compared for refused sets, so the 0 in those rows is just a filler.
        if (row.state != State::Refused)
        {
            EXPECT_EQ(keys.keys().size(), row.keys) << row.name;
        }
        EXPECT_FALSE(keys.description().empty()) << row.name;
    }
}

} // namespace
} // namespace Corvane::UpdateManager
