#pragma once

#include "tools/publish-release/Release.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::Tools {

// The block map published beside an installer (README, "Block maps").
struct PublishedMap
{
    std::string path; // in the resources folder; empty when none was published
    std::string url;
    std::uint64_t size = 0;
    std::string sha256; // lower-case hexadecimal
};

// A file that a publication placed in the resources folder.
struct PublishedFile
{
    std::string path;      // in the resources folder
    std::string url;       // where the updater downloads it
    std::uint64_t size = 0;
    std::string checksum;  // lower-case hexadecimal MD5
    std::string sha256;    // lower-case hexadecimal SHA-256 when the release is signed, empty otherwise
    PublishedMap blockMap; // installers only
};

// What a publication wrote.
struct PublishedRelease
{
    PublishedFile installer;
    PublishedFile armInstaller;            // empty path without an ARM installer
    std::vector<PublishedFile> components;
    std::vector<std::string> descriptions; // the product descriptions written, full paths
    std::vector<std::string> removed;      // ARM descriptions of an earlier release that this one has not
    std::string signedBy;                  // the public key (PEM) whose private half signed; empty when unsigned
    std::vector<std::string> warnings;     // what the maker should know although the release was published
    // The share of installations the descriptions offer the release to; none: every one, with no key written.
    std::optional<UpdateManager::RolloutShare> share;
};

// Publishes a release into a resources folder that any web server can serve as it is:
// - the installer (and the ARM installer and components) under files/TYPE/ID/VERSION/;
// - for the SKU and for the product identifier, the product description that the updater reads, at the path
//   of its request: api/resources/TYPE/ID/PLATFORM/latest, and beside it latest.arm, the description
//   served to "?architecture=ARM" requests, when the release has an ARM installer (ResourcesRequest).
//
// Everything is checked before anything is written: bad input throws PublishError and changes nothing.
// Each file is written under a temporary name and renamed into place, descriptions last, so that a server
// never serves half a file nor a description whose installer is not there yet. A published installer or
// component is never rewritten, since a download of it may be under way or resumed later: publishing the
// same version again leaves a file with the same bytes as it is and refuses one with other bytes, and another
// installer for a version already published is refused whatever its name. A version lower than the one a
// description in the folder offers is refused unless the release allows it (a rollback). Permalinks are
// written in their encoded form: the updater requests them exactly as written.
//
// Beside each installer (and ARM installer) goes its block map, "NAME.blockmap", which the description
// offers under the key "block_map" (its URL, size and SHA-256): what lets an updater that kept the previous
// installer fetch only the chunks that changed. A map is made from the installer's bytes alone, so publishing
// the same installer again writes the same map.
//
// With a share (--rollout), the descriptions offer the release to that share of installations under the key
// "rollout" (RolloutShare); a release published again keeps the share it has unless given another, and a
// release without an installer changes only the share of the version already published, in every description
// of the product. The share is not part of any signed statement: it decides who is offered a release, never
// what is installed.
//
// With a signing key, each published file (installer, ARM installer, component) gets a signed release statement
// under the key "release_signature" of its element, and each block map one in its "block_map" (ReleaseSigner);
// publishing again signs again. Without one the descriptions carry no signature, and a warning says so when
// the description replaced was signed.
class ReleasePublisher
{
public:
    explicit ReleasePublisher(Release release);

    // Throws PublishError, with the folder unchanged, for bad input or when a file cannot be written.
    // A release that changes its share only (Release::changesShareOnly) rewrites the descriptions alone.
    PublishedRelease publish() const;

private:
    void check() const;
    // Every description of the product in the folder (for its SKU and identifier, and their ARM variants) gets
    // the release's share in place of its own, each in one rename; every one must offer the release's version.
    PublishedRelease changeShare() const;

    Release release;
};

} // namespace Corvane::Tools
