/*
 * Wraps OpenSSL's Ed25519 keys: reads them from PEM files or DER bytes, signs and verifies with
 * them, and writes the public half as PEM. Both loaders refuse other key types, so the later
 * operations can rely on the algorithm. Copies of a key object share one OpenSSL key, freed with
 * the last copy.
 */
#include "updatemanager/src/signing/Ed25519Key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace Corvane::UpdateManager {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr std::size_t signatureSize = 64;

} // namespace

void Ed25519Key::KeyFree::operator()(evp_pkey_st* held) const
{
    EVP_PKEY_free(held);
}

// Takes ownership of `held`. If allocating the shared state throws, shared_ptr still runs the
// deleter on it.
Ed25519Key::Ed25519Key(evp_pkey_st* held) : key(held, KeyFree{}) {}

std::optional<Ed25519Key> Ed25519Key::loadPrivate(const std::string& path, std::string& why)
{
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file)
    {
        why = "cannot read " + path;
        return std::nullopt;
    }
    // With no callback and no passphrase given, OpenSSL's default prompts on the terminal for an
    // encrypted key.
    EVP_PKEY* read = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    if (read == nullptr)
    {
        why = path + " holds no private key in PEM form";
        return std::nullopt;
    }
    // Wrapped before the type check, so that the early return below frees the key as well.
    Ed25519Key loaded(read);
    if (EVP_PKEY_get_id(read) != EVP_PKEY_ED25519)
    {
        why = path + " holds a key that is not Ed25519";
        return std::nullopt;
    }
    return loaded;
}

std::optional<Ed25519Key> Ed25519Key::fromPublicDer(const std::string& der, std::string& why)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* read = d2i_PUBKEY(nullptr, &bytes, static_cast<long>(der.size()));
    // d2i_PUBKEY moves `bytes` past what it consumed. Stopping short of the end means extra bytes
    // follow the key, and the input is refused; EVP_PKEY_free accepts the null of a failed read.
    if (read == nullptr || bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
    {
        EVP_PKEY_free(read);
        why = "a public key that cannot be read";
        return std::nullopt;
    }
    Ed25519Key loaded(read);
    if (EVP_PKEY_get_id(read) != EVP_PKEY_ED25519)
    {
        why = "a public key that is not Ed25519";
        return std::nullopt;
    }
    return loaded;
}

std::string Ed25519Key::sign(const std::string& message) const
{
    // Ed25519 hashes the whole message itself: one call, no digest of ours.
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(signatureSize, '\0');
    std::size_t length = signature.size();
    // `length` goes in as the room available and comes back as the bytes written, hence the final
    // comparison with 64.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(message.data()), message.size())
               != 1
        || length != signatureSize)
        throw std::runtime_error("the key cannot sign");
    return signature;
}

bool Ed25519Key::verify(const std::string& message, const std::string& signature) const
{
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // OpenSSL reports a wrong signature as 0 and some errors as negative numbers, so only a result
    // of exactly 1 counts as a match.
    return context && signature.size() == signatureSize
        && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size())
               == 1;
}

std::string Ed25519Key::publicPem() const
{
    Bio out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || PEM_write_bio_PUBKEY(out.get(), key.get()) != 1)
        throw std::runtime_error("cannot write a public key");
    char* data = nullptr;
    // `data` points into memory that the BIO owns, so the text has to be copied before `out` is
    // destroyed.
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace Corvane::UpdateManager
