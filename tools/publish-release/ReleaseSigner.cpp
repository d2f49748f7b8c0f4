/*
 * Prepares the key that signs a release and builds the signature elements. forRelease checks the
 * expiry range, then where the key file lies, and only then loads the key, throwing PublishError
 * at the first failure; a release without a key gives an empty result instead. The signer it
 * returns holds the product names, the signing time and the expiry, which signature() copies into
 * each statement, so the statements of one release differ only in item, version, size and hash.
 */
#include "tools/publish-release/ReleaseSigner.h"

#include "tools/publish-release/PublishError.h"
#include "updatemanager/src/signing/SignedStatement.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace Corvane::Tools {

namespace {

namespace fs = boost::filesystem;

constexpr std::int64_t secondsPerDay = 86400;

// Whether `path` names something inside `folder` (or the folder itself), links resolved as far as they exist.
bool isInside(const std::string& path, const std::string& folder)
{
    boost::system::error_code innerError;
    boost::system::error_code outerError;
    const fs::path inner = fs::weakly_canonical(fs::absolute(path), innerError);
    fs::path outer = fs::weakly_canonical(fs::absolute(folder), outerError);
    if (innerError || outerError)
        return false;
    // A folder written as "/srv/www/" may end in an empty or "." part, which would match no part
    // of the other path; dropping it leaves "/srv/www".
    while (outer.has_parent_path() && (outer.filename() == "." || outer.filename().empty()))
        outer = outer.parent_path();
    auto at = inner.begin();
    // Whole parts are compared, not characters: for the folder "/srv/www", "/srv/www/keys/a.pem"
    // is inside, while "/srv/www-keys/a.pem" differs at the third part. A path that runs out of
    // parts first lies above the folder.
    for (auto part = outer.begin(); part != outer.end(); ++part, ++at)
        if (at == inner.end() || *at != *part)
            return false;
    return true;
}

// The file of the release that is the key itself (a component or release notes given by mistake), which
// publishing would serve to everyone; empty when there is none.
std::string publishedAsWell(const Release& release)
{
    std::vector<std::pair<std::string, std::string>> files = {{"the installer", release.installer},
                                                              {"the ARM installer", release.armInstaller},
                                                              {"the release notes", release.releaseNotes}};
    for (const ReleaseComponent& component : release.components)
        files.emplace_back("the component file", component.file);
    for (const auto& [what, path] : files)
    {
        boost::system::error_code error;
        // Compares the files themselves rather than the spelling of their paths, so the key is
        // also recognised through a link or a relative path. Empty paths are parts that this
        // release does not have.
        if (!path.empty() && fs::equivalent(path, release.signingKey, error) && !error)
            return what + " \"" + path + "\"";
    }
    return std::string();
}

// A private key that another user may read is no longer the maker's alone; a warning, as the maker may have
// reasons (a group of release engineers), and the key still signs.
void warnWhenShared(const std::string& path, std::vector<std::string>& warnings)
{
    struct stat status = {};
    // Mode 0600 passes silently, while 0640 (group) and 0604 (others) each have one of the tested
    // bits set and lead to the warning.
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return;
    char mode[8];
    // The mask leaves at most four octal digits, which fit the buffer with their terminator.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    warnings.push_back("the signing key \"" + path + "\" can be read by other users than its owner (mode " + mode +
                       "): keep it to yourself with `chmod 600`, and offline");
}

} // namespace

// Without a SKU the product identifier stands in for it, so the statement's productSku is filled
// whenever the release has an identifier.
ReleaseSigner::ReleaseSigner(UpdateManager::Ed25519Key key_, const Release& release, std::int64_t now)
    : key(std::move(key_)),
      productSku(release.sku.empty() ? release.productId : release.sku),
      productId(release.productId),
      signingTime(now)
{
    // Zero days means no expiry, and the field stays unset. Otherwise 30 days add 30 * 86400 =
    // 2592000 seconds to the signing time, computed in 64 bits because secondsPerDay is.
    if (release.expiresInDays != 0)
        expiry = now + release.expiresInDays * secondsPerDay;
}

std::optional<ReleaseSigner> ReleaseSigner::forRelease(const Release& release, std::int64_t now,
                                                       std::vector<std::string>& warnings)
{
    // Checked even for an unsigned release. Zero passes, since it stands for "no expiry", although
    // the message names 1 as the lowest value that can be asked for.
    if (release.expiresInDays < 0 || release.expiresInDays > Release::longestExpiryDays)
        throw PublishError("the expiry of " + std::to_string(release.expiresInDays) + " days is not from 1 to " +
                           std::to_string(Release::longestExpiryDays) + " days");
    if (release.signingKey.empty())
    {
        if (release.expiresInDays != 0)
            throw PublishError("an expiry needs a signing key: only a signed statement expires");
        return std::nullopt;
    }
    // Both checks on the key's location come before it is loaded, so a key refused for its place
    // is never read here.
    if (isInside(release.signingKey, release.folder))
        throw PublishError("the signing key \"" + release.signingKey + "\" is inside the resources folder \"" +
                           release.folder + "\", which is served to everyone: keep the private key elsewhere");
    const std::string alsoPublished = publishedAsWell(release);
    if (!alsoPublished.empty())
        throw PublishError("the signing key \"" + release.signingKey + "\" is also given as " + alsoPublished +
                           ", which would be served to everyone");
    std::string why;
    std::optional<UpdateManager::Ed25519Key> loaded = UpdateManager::Ed25519Key::loadPrivate(release.signingKey, why);
    if (!loaded)
        throw PublishError("the signing key is refused: " + why +
                           " (give an Ed25519 private key, as `openssl genpkey -algorithm ed25519` writes it)");
    warnWhenShared(release.signingKey, warnings);
    return ReleaseSigner(std::move(*loaded), release, now);
}

boost::property_tree::ptree ReleaseSigner::signature(const std::string& item, const std::string& version,
                                                     std::uint64_t size, const std::string& sha256) const
{
    UpdateManager::ReleaseStatement statement;
    statement.productSku = productSku;
    statement.productId = productId;
    statement.item = item;
    statement.version = version;
    statement.size = size;
    statement.sha256 = sha256;
    statement.signedAt = signingTime;
    statement.expiresAt = expiry;
    // Failures while signing become PublishError, the type that main catches, and name the file
    // concerned.
    try
    {
        const UpdateManager::SignedStatement made = UpdateManager::SignedStatement::make(statement, key);
        boost::property_tree::ptree element;
        element.put(UpdateManager::SignedStatement::statementKey, made.statementBase64());
        element.put(UpdateManager::SignedStatement::signatureKey, made.signatureBase64());
        return element;
    }
    catch (const std::exception& error)
    {
        throw PublishError("cannot sign the " + item + " of version " + version + ": " + error.what());
    }
}

} // namespace Corvane::Tools
