/*
 * Ties a download to the release it is supposed to be: the product, item and version expected, the
 * signature that came with it and the keys to check it. OfInstaller and OfComponent build that
 * description, and refusal compares it with the size and digest of a snapshot. Both refusal and
 * rollback answer with a reason, where an empty string means no objection.
 */
#include "updatemanager/src/install/ExpectedRelease.h"

#include "updatemanager/src/install/InstallerSnapshot.h"
#include "updatemanager/src/model/ParseVersion.h"

#include <boost/filesystem.hpp>

#include <ctime>

namespace Corvane::UpdateManager {

ExpectedRelease ExpectedRelease::OfInstaller(const Installer& installer)
{
    return {installer.keys,
            {installer.productSku, installer.productId, installer.signedItem, installer.version},
            installer.signature};
}

ExpectedRelease ExpectedRelease::OfComponent(const Installer& installer, const InstallerComponent& component)
{
    // The product's identifiers are shared, but item, version and signature are the component's
    // own.
    return {installer.keys,
            {installer.productSku, installer.productId, ComponentItem(component.identifier), component.latestVersion},
            component.signature};
}

bool ExpectedRelease::checked() const
{
    // Keys in the Refused state still count as checked, so that refusal reports them instead of
    // letting the release through.
    return keys != nullptr && keys->state() != UpdateKeys::State::Unsigned;
}

std::string ExpectedRelease::refusal(const InstallerSnapshot& snapshot) const
{
    return refusal(snapshot.size(), snapshot.sha256Hex());
}

std::string ExpectedRelease::refusal(std::uint64_t size, const std::string& sha256Hex) const
{
    if (!checked())
        return {};
    if (keys->state() == UpdateKeys::State::Refused)
        return "Release signature cannot be checked: " + keys->description();
    std::optional<SignedStatement> signedStatement;
    // A missing signature is no error yet: the empty optional goes to CheckReleaseSignature, which
    // decides.
    if (!signature.empty())
    {
        std::string why;
        signedStatement = SignedStatement::fromBase64(signature.statement, signature.signature, why);
        if (!signedStatement)
            return "Release signature cannot be read: " + why;
    }
    if (sha256Hex.empty())
        return "Release signature not checked: the bytes of the " + described.item + " were not digested";
    return CheckReleaseSignature(keys->keys(), signedStatement, described, size, sha256Hex,
                                 static_cast<std::int64_t>(std::time(nullptr)));
}

std::string ExpectedRelease::rollback(const std::string& newerThan) const
{
    const std::uint64_t floor = ParseVersion(newerThan);
    // The version must be strictly higher: with 5.1 installed, another 5.1 is reported. An
    // installed version that parses to 0 sets no floor.
    if (!checked() || floor == 0 || ParseVersion(described.version) > floor)
        return {};
    return "release " + described.version + " is not newer than the installed version " + newerThan;
}

void DiscardRefusedRelease(Installer& installer, const std::string& file, const std::string& errorText,
                           UpdateFailure failure)
{
    // Removal errors are ignored so that the reason for the refusal is recorded either way.
    boost::system::error_code ignored;
    boost::filesystem::remove(file, ignored);
    boost::filesystem::remove(file + ".confirm", ignored);
    installer.errorText = errorText;
    installer.failure = std::move(failure);
}

} // namespace Corvane::UpdateManager
