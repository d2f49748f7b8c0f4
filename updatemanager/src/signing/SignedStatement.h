#pragma once

#include "updatemanager/src/signing/ReleaseStatement.h"
#include "updatemanager/src/signing/TrustedKeys.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// A release statement and its signature as they travel in a description: under the key "release_signature"
// of a product element or component element, an object of two texts, both standard base64 without line
// breaks: "statement" (the statement's exact bytes) and "ed25519" (the 64-byte signature of those bytes).
struct SignedStatement
{
    static constexpr const char* key = "release_signature";
    static constexpr const char* statementKey = "statement";
    static constexpr const char* signatureKey = "ed25519";

    std::string statement; // the signed bytes
    std::string signature; // 64 bytes

    // Signs a statement's text with a maker's key.
    static SignedStatement make(const ReleaseStatement& statement, const Ed25519Key& signingKey);

    // Reads the two texts of the travel form; nullopt and `why` when either is not canonical base64.
    static std::optional<SignedStatement> fromBase64(const std::string& statementText, const std::string& signatureText,
                                                     std::string& why);
    std::string statementBase64() const;
    std::string signatureBase64() const;
};

// What the description says that a file is; a trusted statement must say the same.
struct DescribedRelease
{
    std::string productSku;
    std::string productId;
    std::string item;
    std::string version;
};

// Checks a release's signature against the trusted keys, what the description says, the bytes that will be
// installed (their size and SHA-256) and the time `now` (seconds since 1970 UTC). An empty text when every
// check passes; otherwise a text that starts with "Release signature" and says which check failed.
std::string CheckReleaseSignature(const TrustedKeys& trusted, const std::optional<SignedStatement>& signedStatement,
                                  const DescribedRelease& described, std::uint64_t size, const std::string& sha256,
                                  std::int64_t now);

std::string Base64(const std::string& bytes);
// Canonical base64 only (what Base64 writes); nullopt for anything else.
std::optional<std::string> FromBase64(const std::string& text);

} // namespace Corvane::UpdateManager
