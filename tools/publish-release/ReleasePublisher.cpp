#include "tools/publish-release/ReleasePublisher.h"

#include "tools/json/JsonWriter.h"
#include "tools/publish-release/PublishError.h"
#include "tools/publish-release/ReleaseSigner.h"
#include "tools/publish-release/StagedFile.h"
#include "tools/resources-server/ResourcesRequest.h"
#include "updatemanager/src/blockmap/ContentChunker.h"
#include "updatemanager/src/model/BlockMapOffer.h"
#include "updatemanager/src/model/EvpDigest.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/model/ParseVersion.h"
#include "updatemanager/src/net/ReleaseNotesFile.h"
#include "updatemanager/src/net/UrlPath.h"
#include "updatemanager/src/rollout/RolloutShare.h"
#include "updatemanager/src/signing/SignedStatement.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

namespace Corvane::Tools {

namespace {

namespace fs = boost::filesystem;
using boost::property_tree::ptree;

// A name that becomes one folder of a path and one piece of a request: no way out of its folder, nothing that
// the request would read as a separator of ids, query or fragment.
void checkName(const std::string& what, const std::string& value)
{
    if (value.empty())
        throw PublishError(what + " is empty");
    if (value == "." || value.find("..") != std::string::npos)
        throw PublishError(what + " \"" + value + "\" must not contain \"..\" or be \".\"");
    for (const char c : value)
    {
        if (c == '/' || c == '\\' || c == ';' || c == '?' || c == '#' || c == '%')
            throw PublishError(what + " \"" + value + "\" must not contain \"" + std::string(1, c) + "\"");
        if (static_cast<unsigned char>(c) < 0x20)
            throw PublishError(what + " \"" + value + "\" must not contain control characters");
    }
}

// The base URL begins every permalink, and the updater requests a permalink exactly as it is written: an http
// or https address with a host, in its encoded form already, without query or fragment.
void checkBaseUrl(const std::string& url)
{
    const std::string quoted = "the base URL \"" + url + "\"";
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
        throw PublishError("the base URL must not contain spaces or control characters: write a space as %20");
    if (url.find('#') != std::string::npos || url.find('?') != std::string::npos)
        throw PublishError(quoted + " must have no query (\"?\") and no fragment (\"#\")");
    const std::string encoded = UpdateManager::EncodedUrl(url);
    if (encoded != url)
        throw PublishError(quoted + " holds characters that a URL does not hold as they are (a lone \"%\", \";\", "
                                    "\",\", non-ASCII...): write them percent-encoded, as in \"" + encoded + "\"");
    try
    {
        const Poco::URI base(url);
        const std::string& host = base.getHost();
        const bool hostChars = std::all_of(host.begin(), host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == ':';
        });
        if ((base.getScheme() != "http" && base.getScheme() != "https") || url.find("://") == std::string::npos)
            throw PublishError(quoted + " must be an http:// or https:// address");
        if (host.empty() || !hostChars)
            throw PublishError(quoted +
                               " must name a host of letters, digits, \"-\", \"_\" and \".\" (or an IP address)");
        // "http://host:/" reads as the scheme's own port, which the maker did not mean to write.
        const std::size_t authority = url.find("://") + 3;
        const std::string hostAndPort = url.substr(authority, url.find('/', authority) - authority);
        if (!hostAndPort.empty() && hostAndPort.back() == ':')
            throw PublishError(quoted + " has a \":\" after its host but no port");
    }
    catch (const Poco::SyntaxException& error)
    {
        throw PublishError(quoted + " is not a URL: " + error.message());
    }
}

// A version as the updater reads it, written with as many parts as `version` has; empty when it reads none.
std::string readBack(const std::string& version)
{
    const std::uint64_t value = UpdateManager::ParseVersion(version);
    const auto parts = std::count(version.begin(), version.end(), '.') + 1;
    if (value == 0)
        return std::string();
    std::string text;
    for (int i = 0; i < std::min<std::ptrdiff_t>(parts, 4); ++i)
        text += (i > 0 ? "." : "") + std::to_string((value >> (48 - 16 * i)) & 0xFFFF);
    return text;
}

// A version is published only when the updater reads it as it is written: "-1.0" would read as 65535.0, newer
// than every real version, and a fifth part or a leading zero would be read past.
void checkVersion(const std::string& version)
{
    const std::string read = readBack(version);
    if (!read.empty() && read == version)
        return;
    throw PublishError("the version \"" + version + "\" cannot be read by the updater as it is written" +
                       (read.empty() ? std::string() : " (it would read " + read + ")") +
                       ": give two to four numbers below 65536 joined with \".\", without sign or leading zeros, "
                       "such as 2.0 or 2.1.3");
}

// A file that can be read from its start.
void checkReadable(const std::string& what, const std::string& path)
{
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        throw PublishError(what + " \"" + path + "\" does not exist");
    if (!fs::is_regular_file(status))
        throw PublishError(what + " \"" + path + "\" is not a file");
    std::ifstream in(path, std::ios::binary);
    if (in)
        in.peek();
    if (!in.is_open() || in.bad())
        throw PublishError(what + " \"" + path + "\" cannot be read");
}

// A ZIP archive begins with the header of its first entry or, when it holds none, with its end record.
bool beginsAsZipArchive(const std::string& head)
{
    return head == std::string("PK\x03\x04", 4) || head == std::string("PK\x05\x06", 4);
}

void checkInstaller(const std::string& what, const std::string& path)
{
    checkReadable(what, path);
    const std::string extension = fs::path(path).extension().string();
    if (extension != ".zip" && extension != ".dmg")
        throw PublishError(what + " \"" + path + "\" must be a ZIP archive (.zip) or a disk image (.dmg)");
    std::ifstream in(path, std::ios::binary);
    char bytes[4] = {};
    in.read(bytes, sizeof bytes);
    const std::string head(bytes, static_cast<std::size_t>(in.gcount()));
    if (head.empty())
        throw PublishError(what + " \"" + path + "\" is empty");
    if (extension == ".zip" && !beginsAsZipArchive(head))
        throw PublishError(what + " \"" + path + "\" is not a ZIP archive: it does not begin as one");
}

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string withoutTrailingSlashes(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// A file's name as it is published: letters, digits, ".", "-" and "_" kept, anything else made "-", so that its
// URL needs no percent-encoding (the updater names its download after the URL's last piece as it is).
std::string publishedName(const std::string& name)
{
    std::string safe = name;
    for (char& c : safe)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '-';
    return safe;
}

std::string publishedName(const fs::path& file)
{
    return publishedName(file.filename().string());
}

// The URL of a file at `relative` (a path of published names) in the folder served at `baseUrl`: each name
// taken literally, so that the updater requests the URL exactly as it is written.
std::string urlOf(const std::string& baseUrl, const std::string& relative)
{
    std::string url = withoutTrailingSlashes(baseUrl);
    for (std::size_t start = 0;;)
    {
        const std::size_t slash = relative.find('/', start);
        url += "/" + UpdateManager::UrlSegment(relative.substr(start, slash - start));
        if (slash == std::string::npos)
            return url;
        start = slash + 1;
    }
}

// A file of the release and its place in the folder.
struct Source
{
    std::string what;     // "the installer", ...
    std::string path;     // the maker's file
    std::string relative; // its path in the folder, of published names
};

// Whether the file at `target` holds other bytes than the one at `source` (of `size` bytes, with that MD5).
bool differs(const std::string& target, std::uint64_t size, const std::string& checksum)
{
    boost::system::error_code error;
    return fs::file_size(target, error) != size || error || UpdateManager::FileMd5(target) != checksum;
}

// A file that is served is never rewritten: a download of it may be under way, or be resumed later with a
// byte range, and it would mix the old bytes with the new. A file of the same name and version with other
// bytes is a new release that needs a new version.
void checkNotReplacing(const Release& release, const Source& source)
{
    const std::string target = (fs::path(release.folder) / source.relative).string();
    boost::system::error_code error;
    if (!fs::exists(target, error))
        return;
    if (differs(target, fs::file_size(source.path, error), UpdateManager::FileMd5(source.path)))
        throw PublishError(source.what + " \"" + source.path + "\" is not the file already published for version " +
                           release.version + " as \"" + source.relative +
                           "\": a published file is never replaced, as downloads of it may be under way; publish "
                           "the new file with a new version");
}

// One version has one installer: a file of another name with other bytes beside the place of `source` is an
// installer already published for this version (the same bytes under another name are the same installer).
void checkOnlyInstaller(const Release& release, const Source& source)
{
    const fs::path target = fs::path(release.folder) / source.relative;
    boost::system::error_code error;
    if (!fs::is_directory(target.parent_path(), error))
        return;
    std::optional<std::string> checksum;
    for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        boost::system::error_code ignored;
        // An installer's block map lies beside it; an installer is a ".zip" or ".dmg" (checkInstaller).
        if (name.empty() || name[0] == '.' || it->path() == target || it->path().extension() == ".blockmap" ||
            !fs::is_regular_file(it->path(), ignored))
            continue;
        if (!checksum)
            checksum = UpdateManager::FileMd5(source.path);
        if (differs(it->path().string(), fs::file_size(source.path, ignored), *checksum))
            throw PublishError(source.what + " \"" + source.path + "\" is another installer for version " +
                               release.version + ", which is published already as \"" + name +
                               "\": a published installer is never replaced, whatever the new file's name; "
                               "publish the new file with a new version");
    }
    if (error)
        throw PublishError("cannot read the folder \"" + target.parent_path().string() + "\": " + error.message());
}

// What a description already in the folder says of its release.
struct DescribedRelease
{
    std::string version;
    std::string checksum;
    bool isSigned = false;
    std::optional<UpdateManager::RolloutShare> share; // none when it has no share the updater reads
};

// None when the file is missing or is no description: such a file offers no release, and is replaced.
std::optional<DescribedRelease> readDescription(const std::string& path)
{
    boost::system::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    try
    {
        ptree tree;
        boost::property_tree::read_json(path, tree);
        const ptree& resources = tree.get_child("resources");
        if (resources.empty())
            return std::nullopt;
        const ptree& element = resources.front().second;
        const std::string share = element.get<std::string>(
            std::string(UpdateManager::RolloutShare::key) + "." + UpdateManager::RolloutShare::percentKey, "");
        return DescribedRelease{element.get<std::string>("version"), element.get<std::string>("checksum", ""),
                                element.count(UpdateManager::SignedStatement::key) != 0,
                                UpdateManager::RolloutShare::FromText(share)};
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

// The release of the description at `path` against the one being published (whose installer for this
// description is `installer`, empty when it has none): a lower version only when allowed, the same version
// only with the same installer.
void checkAgainstDescription(const Release& release, const std::string& path, const std::string& installer)
{
    const std::optional<DescribedRelease> described = readDescription(path);
    if (!described)
        return;
    const std::uint64_t published = UpdateManager::ParseVersion(described->version);
    const std::uint64_t version = UpdateManager::ParseVersion(release.version);
    if (published > version && !release.allowOlder)
        throw PublishError("the version " + release.version + " is lower than the version " + described->version +
                           " that \"" + path + "\" describes: give --allow-older to publish it all the same, as a "
                           "deliberate rollback");
    if (published == version && !installer.empty() && described->checksum != UpdateManager::FileMd5(installer))
        throw PublishError("the installer \"" + installer + "\" is not the one published for version " +
                           described->version + ", which \"" + path + "\" describes: a published installer is "
                           "never replaced, whatever the new file's name; publish the new file with a new version");
}

// The description of the release for the product's `name` (its SKU or identifier), or of its ARM variant.
std::string descriptionFile(const Release& release, const std::string& name, bool arm)
{
    return (fs::path(release.folder) /
            ResourcesRequest::descriptionPath(release.type, name, release.platform, "latest", arm))
        .string();
}

// What the folder holds already against the release: `sources` are its files, the installer first and the ARM
// installer (when there is one) second.
void checkAgainstFolder(const Release& release, const std::vector<Source>& sources)
{
    for (const Source& source : sources)
        checkNotReplacing(release, source);
    checkOnlyInstaller(release, sources[0]);
    if (!release.armInstaller.empty())
        checkOnlyInstaller(release, sources[1]);
    for (const std::string& name : {release.sku, release.productId})
    {
        if (name.empty())
            continue;
        checkAgainstDescription(release, descriptionFile(release, name, false), release.installer);
        checkAgainstDescription(release, descriptionFile(release, name, true), release.armInstaller);
    }
}

// A source file on its way into the folder, with what the description says of it.
struct StagedSource
{
    std::optional<StagedFile> file; // none when the folder holds this file already (checkNotReplacing)
    PublishedFile published;
};

// The description speaks of the file that will be served: the copy, not a source that may change meanwhile,
// or the one already in place.
void describe(PublishedFile& published, const std::string& file, bool withSha256)
{
    boost::system::error_code error;
    published.size = fs::file_size(file, error);
    if (error)
        throw PublishError("cannot read \"" + file + "\": " + error.message());
    published.checksum = UpdateManager::FileMd5(file);
    if (!withSha256)
        return;
    UpdateManager::Sha256Digest sha256;
    if (!sha256.updateFromFile(file, static_cast<std::int64_t>(published.size)))
        throw PublishError("cannot read \"" + file + "\" to sign it");
    published.sha256 = sha256.hex();
}

// The block map of an installer that is on its way into the folder (at `file`), staged beside its place.
StagedFile stageMap(const Release& release, PublishedFile& installer, const std::string& file,
                    const std::string& relative)
{
    std::string why;
    const std::optional<UpdateManager::BlockMap> map = UpdateManager::MapOfFile(file, why);
    if (!map)
        throw PublishError("cannot read \"" + file + "\" to make its block map: " + why);
    const std::string encoded = map->encode();
    PublishedMap& published = installer.blockMap;
    published.path = (fs::path(release.folder) / relative).string() + ".blockmap";
    published.url = urlOf(release.baseUrl, relative + ".blockmap");
    published.size = encoded.size();
    UpdateManager::Sha256Digest sha256;
    sha256.update(encoded.data(), encoded.size());
    published.sha256 = sha256.hex();
    StagedFile staged = StagedFile::withContent(published.path, encoded);
    // Served like the installer: read by the web server's own user, whatever the maker's umask.
    boost::system::error_code ignored;
    fs::permissions(staged.temporary(), fs::owner_read | fs::owner_write | fs::group_read | fs::others_read, ignored);
    return staged;
}

StagedSource stage(const Release& release, const Source& source)
{
    const bool withSha256 = !release.signingKey.empty();
    StagedSource staged;
    staged.published.path = (fs::path(release.folder) / source.relative).string();
    staged.published.url = urlOf(release.baseUrl, source.relative);
    boost::system::error_code error;
    if (fs::exists(staged.published.path, error))
    {
        describe(staged.published, staged.published.path, withSha256);
        return staged;
    }
    staged.file.emplace(StagedFile::copyOf(staged.published.path, source.path));
    describe(staged.published, staged.file->temporary(), withSha256);
    return staged;
}

// What the description says of one release for one variant: its installer (of `item`, "installer" or
// "arm-installer"), the components, and the signer when the release is signed.
struct Variant
{
    const PublishedFile& installer;
    const char* item;
    const std::vector<PublishedFile>& components;
    const std::string& notes;
    const ReleaseSigner* signer;
    const std::optional<UpdateManager::RolloutShare>& share; // none: every installation, and no key written
};

ptree componentsElement(const Release& release, const Variant& variant)
{
    ptree list;
    for (std::size_t i = 0; i < variant.components.size(); ++i)
    {
        const ReleaseComponent& given = release.components[i];
        const PublishedFile& file = variant.components[i];
        ptree component;
        component.put("name", given.name);
        component.put("kind", given.kind);
        component.put("hash", given.version);
        component.put("permalink", file.url);
        component.put("size", std::to_string(file.size));
        component.put("checksum", file.checksum);
        // The updater checks the statement's version against the component's "hash".
        if (variant.signer != nullptr)
            component.add_child(UpdateManager::SignedStatement::key,
                                variant.signer->signature(UpdateManager::ComponentItem(given.kind), given.version,
                                                          file.size, file.sha256));
        list.push_back({"", component});
    }
    return list;
}

ptree blockMapElement(const PublishedMap& map, const Variant& variant, const Release& release)
{
    ptree element;
    element.put("url", map.url);
    element.put("size", std::to_string(map.size));
    element.put("sha256", map.sha256);
    if (variant.signer != nullptr)
        element.add_child(UpdateManager::SignedStatement::key,
                          variant.signer->signature(UpdateManager::BlockMapItem(variant.item), release.version,
                                                    map.size, map.sha256));
    return element;
}

ptree description(const Release& release, const Variant& variant)
{
    const PublishedFile& installer = variant.installer;
    ptree element;
    element.put("product_sku", release.sku.empty() ? release.productId : release.sku);
    if (!release.productId.empty())
        element.put("product_id", release.productId);
    element.put("name", !release.name.empty() ? release.name : !release.sku.empty() ? release.sku : release.productId);
    element.put("version", release.version);
    element.put("permalink", installer.url);
    element.put("size", std::to_string(installer.size));
    element.put("checksum", installer.checksum);
    if (variant.signer != nullptr)
        element.add_child(UpdateManager::SignedStatement::key,
                          variant.signer->signature(variant.item, release.version, installer.size, installer.sha256));
    if (!installer.blockMap.path.empty())
        element.add_child(UpdateManager::BlockMapOffer::key, blockMapElement(installer.blockMap, variant, release));
    if (variant.share)
        element.add_child(UpdateManager::RolloutShare::key, variant.share->element());
    element.put("links.product_page.href",
                release.productPage.empty() ? withoutTrailingSlashes(release.baseUrl) + "/" : release.productPage);
    if (!release.faqPage.empty())
        element.put("links.faq_page.href", release.faqPage);
    if (!release.buyPage.empty())
        element.put("links.buy.href", release.buyPage);
    if (!release.resourcesPage.empty())
        element.put("links.product_resources.href", release.resourcesPage);
    if (!variant.notes.empty())
        element.put("release_notes_html", variant.notes);
    if (!variant.components.empty())
        element.add_child("components", componentsElement(release, variant));
    ptree resources;
    resources.push_back({"", element});
    ptree tree;
    tree.add_child("resources", resources);
    return tree;
}

// The descriptions, one for each name of the product and each variant, staged; `stale` gets the ARM
// descriptions that a release without an ARM installer removes.
std::vector<StagedFile> stageDescriptions(const Release& release, const PublishedRelease& published,
                                          const std::string& notes, const ReleaseSigner* signer,
                                          std::vector<std::string>& stale)
{
    std::vector<StagedFile> descriptions;
    const Variant intel{published.installer, "installer", published.components, notes, signer, published.share};
    const Variant arm{published.armInstaller, "arm-installer", published.components, notes, signer, published.share};
    for (const std::string& name : {release.sku, release.productId})
    {
        if (name.empty())
            continue;
        descriptions.push_back(StagedFile::withContent(descriptionFile(release, name, false),
                                                       JsonWriter::document(description(release, intel))));
        if (!release.armInstaller.empty())
            descriptions.push_back(StagedFile::withContent(descriptionFile(release, name, true),
                                                           JsonWriter::document(description(release, arm))));
        else
            stale.push_back(descriptionFile(release, name, true));
    }
    return descriptions;
}

// A signed description replaced by an unsigned one: an updater that trusts a key refuses the release from then on.
void warnWhenUnsigning(const Release& release, std::vector<std::string>& warnings)
{
    for (const std::string& name : {release.sku, release.productId})
        for (const bool arm : {false, true})
        {
            const std::string path = descriptionFile(release, name, arm);
            const std::optional<DescribedRelease> described =
                name.empty() || (arm && release.armInstaller.empty()) ? std::nullopt : readDescription(path);
            if (!described || !described->isSigned)
                continue;
            warnings.push_back("the description \"" + path + "\" was signed, and the one that replaces it is not: "
                               "an updater that trusts a key will refuse this release; publish it with --signing-key");
            return;
        }
}

// The share a publication writes: the one given, or, for a version published again, the one it has (so that
// mending a halted release's notes does not offer it to everyone); none for a new version given none.
std::optional<UpdateManager::RolloutShare> shareToWrite(const Release& release)
{
    if (release.rollout)
        return release.rollout;
    for (const std::string& name : {release.sku, release.productId})
    {
        const std::optional<DescribedRelease> described =
            name.empty() ? std::nullopt : readDescription(descriptionFile(release, name, false));
        if (described && UpdateManager::ParseVersion(described->version) == UpdateManager::ParseVersion(release.version))
            return described->share;
    }
    return std::nullopt;
}

// The text of the description at `path` with the release's share in place of the one it had, and nothing else
// changed; refused when it does not describe the release's version.
std::string withShare(const Release& release, const std::string& path)
{
    ptree tree;
    try
    {
        boost::property_tree::read_json(path, tree);
    }
    catch (const boost::property_tree::json_parser_error& error)
    {
        throw PublishError("cannot read the description \"" + path + "\": " + error.message());
    }
    const auto resources = tree.get_child_optional("resources");
    if (!resources || resources->size() != 1)
        throw PublishError("the description \"" + path + "\" does not describe one release");
    ptree& element = resources->front().second;
    const std::string version = element.get<std::string>("version", "");
    if (UpdateManager::ParseVersion(version) != UpdateManager::ParseVersion(release.version))
        throw PublishError("the description \"" + path + "\" offers version " + version + ", not " + release.version +
                           ": only the share of the version published can change; publish " + release.version +
                           " with --installer");
    element.put_child(UpdateManager::RolloutShare::key, release.rollout->element());
    return JsonWriter::document(tree);
}

} // namespace

ReleasePublisher::ReleasePublisher(Release release_) : release(std::move(release_)) {}

void ReleasePublisher::check() const
{
    if (release.folder.empty())
        throw PublishError("no resources folder given");
    boost::system::error_code error;
    if (fs::exists(release.folder, error) && !fs::is_directory(release.folder, error))
        throw PublishError("the resources folder \"" + release.folder + "\" is not a folder");

    checkName("the product type", release.type);
    if (release.sku.empty() && release.productId.empty())
        throw PublishError("no product SKU or product identifier given");
    if (!release.sku.empty())
        checkName("the SKU", release.sku);
    if (!release.productId.empty())
        checkName("the product identifier", release.productId);
    if (!release.platform.empty())
        checkName("the platform", release.platform);

    checkVersion(release.version);
    if (release.changesShareOnly())
        return;

    checkBaseUrl(release.baseUrl);

    checkInstaller("the installer", release.installer);
    if (!release.armInstaller.empty())
        checkInstaller("the ARM installer", release.armInstaller);

    if (!release.releaseNotes.empty())
    {
        checkReadable("the release notes", release.releaseNotes);
        if (!UpdateManager::IsValidUtf8(readWhole(release.releaseNotes)))
            throw PublishError("the release notes \"" + release.releaseNotes + "\" are not UTF-8 text");
    }
    if (!release.signingKey.empty())
        checkReadable("the signing key", release.signingKey);

    std::set<std::string> componentNames;
    std::set<std::string> componentFiles;
    for (const ReleaseComponent& component : release.components)
    {
        if (component.name.empty() || component.kind.empty() || component.version.empty())
            throw PublishError("a component needs a name, a kind and a version");
        if (component.kind == "kvt")
            throw PublishError("the component kind \"kvt\" is one that the updater leaves out");
        checkReadable("the component file", component.file);
        if (!componentNames.insert(component.name).second)
            throw PublishError("two components are named \"" + component.name + "\"");
        if (!componentFiles.insert(publishedName(fs::path(component.file))).second)
            throw PublishError("two component files would be published as \"" +
                               publishedName(fs::path(component.file)) + "\"");
    }
}

PublishedRelease ReleasePublisher::changeShare() const
{
    std::vector<StagedFile> descriptions;
    for (const std::string& name : {release.sku, release.productId})
        for (const bool arm : {false, true})
        {
            const std::string path = descriptionFile(release, name, arm);
            boost::system::error_code error;
            if (!name.empty() && fs::exists(path, error))
                descriptions.push_back(StagedFile::withContent(path, withShare(release, path)));
        }
    if (descriptions.empty())
        throw PublishError("the folder \"" + release.folder + "\" describes no release of " +
                           (release.sku.empty() ? release.productId : release.sku) + ": publish version " +
                           release.version + " with --installer first");
    PublishedRelease published;
    published.share = release.rollout;
    for (StagedFile& file : descriptions)
    {
        file.commit();
        published.descriptions.push_back(file.target());
    }
    return published;
}

PublishedRelease ReleasePublisher::publish() const
{
    check();
    if (release.changesShareOnly())
        return changeShare();
    PublishedRelease published;
    published.share = shareToWrite(release);
    // The key is read before anything is written: a key that is refused leaves the folder as it was.
    const std::optional<ReleaseSigner> signer =
        ReleaseSigner::forRelease(release, std::time(nullptr), published.warnings);
    const std::string notes = release.releaseNotes.empty() ? std::string() : readWhole(release.releaseNotes);

    // The files first, each copied under a temporary name beside its place; nothing is in place yet.
    const std::string id = release.sku.empty() ? release.productId : release.sku;
    const std::string files =
        "files/" + publishedName(release.type) + "/" + publishedName(id) + "/" + publishedName(release.version) + "/";
    std::vector<Source> sources;
    sources.push_back({"the installer", release.installer, files + publishedName(fs::path(release.installer))});
    if (!release.armInstaller.empty())
        sources.push_back({"the ARM installer", release.armInstaller,
                           files + "arm/" + publishedName(fs::path(release.armInstaller))});
    for (const ReleaseComponent& component : release.components)
        sources.push_back(
            {"the component file", component.file, files + "components/" + publishedName(fs::path(component.file))});
    checkAgainstFolder(release, sources);
    if (!signer)
        warnWhenUnsigning(release, published.warnings);
    std::vector<StagedSource> staged;
    for (const Source& source : sources)
        staged.push_back(stage(release, source));
    // The installers' block maps, made from the very bytes that will be served.
    std::vector<StagedFile> maps;
    for (std::size_t i = 0; i < (release.armInstaller.empty() ? 1u : 2u); ++i)
        maps.push_back(stageMap(release, staged[i].published,
                                staged[i].file ? staged[i].file->temporary() : staged[i].published.path,
                                sources[i].relative));

    published.installer = staged[0].published;
    if (!release.armInstaller.empty())
        published.armInstaller = staged[1].published;
    for (std::size_t i = release.armInstaller.empty() ? 1 : 2; i < staged.size(); ++i)
        published.components.push_back(staged[i].published);

    std::vector<std::string> stale;
    std::vector<StagedFile> descriptions =
        stageDescriptions(release, published, notes, signer ? &*signer : nullptr, stale);
    for (StagedSource& source : staged)
        if (source.file)
            source.file->commit();
    for (StagedFile& map : maps)
        map.commit();
    for (StagedFile& file : descriptions)
    {
        file.commit();
        published.descriptions.push_back(file.target());
    }
    // An ARM description of an earlier release would keep offering that release to ARM requests.
    for (const std::string& path : stale)
    {
        boost::system::error_code error;
        if (fs::remove(path, error))
            published.removed.push_back(path);
    }
    if (signer)
        published.signedBy = signer->publicPem();
    return published;
}

} // namespace Corvane::Tools
