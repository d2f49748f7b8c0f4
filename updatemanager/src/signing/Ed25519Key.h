#pragma once

#include <memory>
#include <optional>
#include <string>

struct evp_pkey_st;

namespace Corvane::UpdateManager {

// An Ed25519 key held by OpenSSL: a maker's private key that signs, or a public key that verifies. Keys are
// the standard files of the openssl command: `openssl genpkey -algorithm ed25519` writes a private key
// (PKCS#8 PEM), `openssl pkey -pubout` its public key (SubjectPublicKeyInfo PEM).
class Ed25519Key
{
public:
    // Reads a private key from a PEM file; nullopt and `why` when it cannot be read or is not Ed25519.
    static std::optional<Ed25519Key> loadPrivate(const std::string& path, std::string& why);
    // Reads one public key from DER bytes (a PEM block's content).
    static std::optional<Ed25519Key> fromPublicDer(const std::string& der, std::string& why);

    // The 64-byte signature of `message`; throws std::runtime_error when OpenSSL fails. Private keys only.
    std::string sign(const std::string& message) const;
    // Whether `signature` is this key's signature of `message`.
    bool verify(const std::string& message, const std::string& signature) const;
    // The public half as a PEM text, as `openssl pkey -pubout` writes it.
    std::string publicPem() const;

private:
    struct KeyFree
    {
        void operator()(evp_pkey_st* key) const;
    };

    explicit Ed25519Key(evp_pkey_st* held);

    std::shared_ptr<evp_pkey_st> key;
};

} // namespace Corvane::UpdateManager
