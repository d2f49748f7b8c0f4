#pragma once

#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/InstallerComponent.h"
#include "updatemanager/src/model/ReleaseSignatureText.h"
#include "updatemanager/src/signing/SignedStatement.h"
#include "updatemanager/src/signing/UpdateKeys.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Corvane::UpdateManager {

class InstallerSnapshot;

// What the private copy of a download must be signed as before it is installed: the keys the updater
// trusts, what the description says the file is, and the signed statement the description carried. With no
// keys configured nothing is checked, as before signing existed.
struct ExpectedRelease
{
    std::shared_ptr<const UpdateKeys> keys;
    DescribedRelease described;
    ReleaseSignatureText signature;

    // The installer of a whole release, and one component of it (signed as its kind, with its hash as the
    // version).
    static ExpectedRelease OfInstaller(const Installer& installer);
    static ExpectedRelease OfComponent(const Installer& installer, const InstallerComponent& component);

    // Whether keys are configured: usable ones check the signature, refused ones refuse every release.
    bool checked() const;

    // Empty when `snapshot` may be installed as far as its signature goes; otherwise why not, a text that
    // starts with "Release signature". Checks the copy's own bytes (their size and SHA-256), now.
    std::string refusal(const InstallerSnapshot& snapshot) const;
    // The same for bytes of `size` and SHA-256 `sha256Hex` (64 lower-case hexadecimal digits; empty when
    // they were not digested).
    std::string refusal(std::uint64_t size, const std::string& sha256Hex) const;

    // Empty when the described version may be installed over `newerThan` (the installed version, or the last
    // one this updater installed); otherwise why not. Only checked releases are held to it: with trusted
    // keys, an older or the same release is never installed again, whatever the description says.
    std::string rollback(const std::string& newerThan) const;
};

// A download that failed a check (its checksum, its signature, a rollback, an archive refused as unsafe) is
// no installer to keep, nor one to give a person: deletes it with the ".confirm" file that confirmed it,
// and leaves `errorText` and `failure` (a code that refuses the installer) in `installer`.
void DiscardRefusedRelease(Installer& installer, const std::string& file, const std::string& errorText,
                           UpdateFailure failure);

} // namespace Corvane::UpdateManager
