#pragma once

#include "updatemanager/src/signing/Ed25519Key.h"

#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// The public keys whose signatures the updater accepts. A maker rotates keys by shipping the new key beside
// the old one before signing with it, so any key of the list may have signed.
class TrustedKeys
{
public:
    enum class FileResult
    {
        Added,
        Missing,
        Refused
    };

    // Adds every "PUBLIC KEY" block of a PEM text. Refuses the whole text (adding nothing, `why` says what)
    // when it holds no key, a block of another kind, or a key that cannot be read or is not Ed25519.
    bool addPem(const std::string& pem, std::string& why);

    // Adds the keys of a key file. Missing when nothing is at `path`; Refused (with `why`) when the file is a
    // link or not a regular file, belongs to another user than this one or the administrator, may be
    // written by its group or others, is too large, or its text is refused by addPem.
    FileResult addFile(const std::string& path, std::string& why);

    bool empty() const { return keys.empty(); }
    std::size_t size() const { return keys.size(); }

    // Whether one of the keys made `signature` of `message`.
    bool verify(const std::string& message, const std::string& signature) const;

private:
    std::vector<Ed25519Key> keys;
};

} // namespace Corvane::UpdateManager
