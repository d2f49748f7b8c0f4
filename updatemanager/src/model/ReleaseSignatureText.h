#pragma once

#include <string>

namespace Corvane::UpdateManager {

// A published file's signed statement as its description carries it: the two base64 texts of the element's
// "release_signature" (the statement and its Ed25519 signature), kept as they came. Both empty when the
// description signs nothing; an updater that trusts no key never reads them.
struct ReleaseSignatureText
{
    std::string statement;
    std::string signature;

    bool empty() const { return statement.empty() && signature.empty(); }
};

} // namespace Corvane::UpdateManager
