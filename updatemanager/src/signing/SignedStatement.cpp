/*
 * Signs release statements, carries them as base64, and decides whether a signed statement covers
 * a given file. The check runs from the signature over the raw statement bytes, through parsing,
 * to the comparison with the release description and then with the file's size, digest and the
 * current time. The checks answer with a text: empty means accepted, anything else is the reason
 * for refusal.
 */
#include "updatemanager/src/signing/SignedStatement.h"

#include <openssl/evp.h>

namespace Corvane::UpdateManager {
namespace {

std::string Mismatch(const char* what, const std::string& signedValue, const std::string& described)
{
    return std::string("Release signature is for ") + what + " \"" + signedValue + "\", the description says \""
        + described + "\"";
}

// Returns only the first difference found, or an empty text when all four values agree.
std::string CheckAgainstDescription(const ReleaseStatement& statement, const DescribedRelease& described)
{
    if (statement.productSku != described.productSku)
        return Mismatch("product", statement.productSku, described.productSku);
    if (statement.productId != described.productId)
        return Mismatch("product id", statement.productId, described.productId);
    if (statement.item != described.item)
        return Mismatch("item", statement.item, described.item);
    if (statement.version != described.version)
        return Mismatch("version", statement.version, described.version);
    return {};
}

std::string CheckAgainstFile(const ReleaseStatement& statement, std::uint64_t size, const std::string& sha256,
                             std::int64_t now)
{
    // The expiry second itself already counts as expired: with an expiry of 100, the statement
    // passes at 99 and fails at 100.
    if (statement.expiresAt && *statement.expiresAt <= now)
        return "Release signature expired at " + StatementTime(*statement.expiresAt);
    if (statement.size != size)
        return "Release signature is for " + std::to_string(statement.size) + " bytes, the file has "
            + std::to_string(size);
    if (statement.sha256 != sha256)
        return "Release signature is for other bytes: the file's SHA-256 is " + sha256 + ", the signed one "
            + statement.sha256;
    return {};
}

} // namespace

// The stored text is the very byte sequence that was signed, so verifying needs no second
// rendering. Exceptions from text() and sign() reach the caller.
SignedStatement SignedStatement::make(const ReleaseStatement& statement, const Ed25519Key& signingKey)
{
    SignedStatement made;
    made.statement = statement.text();
    made.signature = signingKey.sign(made.statement);
    return made;
}

std::optional<SignedStatement> SignedStatement::fromBase64(const std::string& statementText,
                                                           const std::string& signatureText, std::string& why)
{
    std::optional<std::string> statement = FromBase64(statementText);
    std::optional<std::string> signature = FromBase64(signatureText);
    if (!statement || !signature)
    {
        // When both texts are bad, the message names only the statement.
        why = std::string("its ") + (statement ? signatureKey : statementKey) + " is not base64";
        return std::nullopt;
    }
    return SignedStatement{*statement, *signature};
}

std::string SignedStatement::statementBase64() const
{
    return Base64(statement);
}

std::string SignedStatement::signatureBase64() const
{
    return Base64(signature);
}

// The file is not read here: `size` and `sha256` must be measured from the actual file by the
// caller, and `now` is in seconds since 1970, like the expiry.
std::string CheckReleaseSignature(const TrustedKeys& trusted, const std::optional<SignedStatement>& signedStatement,
                                  const DescribedRelease& described, std::uint64_t size, const std::string& sha256,
                                  std::int64_t now)
{
    if (!signedStatement)
        return "Release signature missing: the description has no signed statement for the " + described.item;
    // Verified before parsing, so that fields are read only from bytes whose signature has been
    // accepted.
    if (!trusted.verify(signedStatement->statement, signedStatement->signature))
        return "Release signature not made by a trusted key";
    std::string why;
    const std::optional<ReleaseStatement> statement = ReleaseStatement::parse(signedStatement->statement, why);
    if (!statement)
        return "Release signature covers a statement that cannot be read: " + why;
    const std::string mismatch = CheckAgainstDescription(*statement, described);
    return mismatch.empty() ? CheckAgainstFile(*statement, size, sha256, now) : mismatch;
}

std::string Base64(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. Five bytes need 8 + 1 = 9; the resize below cuts the NUL off again.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<std::string> FromBase64(const std::string& text)
{
    // The size limit also keeps the length within the int that the decoder takes.
    if (text.size() % 4 != 0 || text.size() > (1u << 20))
        return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return std::nullopt;
    // The decoder counts the padding as zero bytes.
    const std::size_t padding = text.empty() ? 0 : (text.back() == '=') + (text.size() > 1 && text[text.size() - 2] == '=');
    // "TQ==" decodes to a length of 3; taking off two padding characters leaves the single byte
    // "M".
    bytes.resize(static_cast<std::size_t>(length) - padding);
    // Encoding again leaves one accepted spelling per byte sequence: "TR==" also decodes to "M",
    // but is refused because "M" encodes as "TQ==".
    if (Base64(bytes) != text)
        return std::nullopt;
    return bytes;
}

} // namespace Corvane::UpdateManager
