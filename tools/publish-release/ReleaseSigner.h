#pragma once

#include "tools/publish-release/Release.h"
#include "updatemanager/src/signing/Ed25519Key.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::Tools {

// Signs the files of one release with the maker's private key: for each file a release statement that names
// the product as its description does, the file's item and version, its size and SHA-256, and the time of
// signing (the same for every file of the release) with, when asked, an expiry. The key is only read: nothing
// of it is written anywhere but the signatures.
class ReleaseSigner
{
public:
    // The signer of `release`; none when the release names no signing key. Throws PublishError when the key
    // file lies inside the resources folder (which is served) or is one of the release's files, cannot be
    // read, or holds no Ed25519 private key, or when the expiry is out of range. `warnings` gets a line when other users may read the key file.
    static std::optional<ReleaseSigner> forRelease(const Release& release, std::int64_t now,
                                                   std::vector<std::string>& warnings);

    // The "release_signature" element of a product or component element for the file of `item` ("installer",
    // "arm-installer", ComponentItem(kind)) at `version`, of `size` bytes with that SHA-256.
    boost::property_tree::ptree signature(const std::string& item, const std::string& version, std::uint64_t size,
                                          const std::string& sha256) const;

    // The public half of the key, as `openssl pkey -pubout` writes it: what updaters must trust.
    std::string publicPem() const { return key.publicPem(); }
    std::int64_t signedAt() const { return signingTime; }
    std::optional<std::int64_t> expiresAt() const { return expiry; }

private:
    ReleaseSigner(UpdateManager::Ed25519Key key, const Release& release, std::int64_t now);

    UpdateManager::Ed25519Key key;
    std::string productSku;
    std::string productId;
    std::int64_t signingTime;
    std::optional<std::int64_t> expiry;
};

} // namespace Corvane::Tools
