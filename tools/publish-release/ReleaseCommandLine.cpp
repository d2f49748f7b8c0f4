/*
 * Turns the publishing tool's arguments into a Release, or throws a PublishError whose message
 * names the option or text at fault. One pass over the arguments stores plain text values through
 * a table of pointers into the release, while components, expiry and rollout go through parsers of
 * their own. The rules that span several options are checked only after that pass, so the options
 * may come in any order. Whether an installer was given decides between publishing a release and
 * changing only a rollout share, and with that which options are required or refused.
 */
#include "tools/publish-release/ReleaseCommandLine.h"

#include "tools/publish-release/PublishError.h"

#include <algorithm>
#include <map>

namespace Corvane::Tools {

namespace {

// NAME:KIND:VERSION:FILE, the file being everything after the third ":".
ReleaseComponent parseComponent(const std::string& text)
{
    ReleaseComponent component;
    // The three fields in the order in which they stand in the text; each one ends at the next
    // colon.
    std::string* const fields[] = {&component.name, &component.kind, &component.version};
    std::size_t start = 0;
    for (std::string* field : fields)
    {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string::npos)
            throw PublishError("the component \"" + text + "\" is not of the form NAME:KIND:VERSION:FILE");
        *field = text.substr(start, colon - start);
        start = colon + 1;
    }
    // No colon is searched for in the rest, so a file name may hold some:
    // "extra:Extra:1.2:/tmp/a:b.zip" gives the file "/tmp/a:b.zip".
    component.file = text.substr(start);
    if (component.file.empty())
        throw PublishError("the component \"" + text + "\" names no file");
    return component;
}

// A whole number of days from 1 to the longest life that a statement may have.
int parseExpiry(const std::string& text)
{
    // Four digits are enough for the longest life, and the limit keeps std::stoi from overflowing.
    // Signs, blanks and leading zeros are refused here, since std::stoi would accept them, and
    // would also stop quietly at the "d" of "30d".
    const bool digits = !text.empty() && text.size() <= 4 && text[0] != '0' &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    // Text that is not a plain number becomes 0, which the range check refuses with the same
    // message. "3651" passes the digit test and fails only on the range.
    const int days = digits ? std::stoi(text) : 0;
    if (days < 1 || days > Release::longestExpiryDays)
        throw PublishError("--expires-in takes a whole number of days from 1 to " +
                           std::to_string(Release::longestExpiryDays) + ", not \"" + text + "\"");
    return days;
}

std::optional<UpdateManager::RolloutShare> parseRollout(const std::string& text)
{
    // The share stays an optional because 0 percent is a valid value, different from no share
    // given.
    const std::optional<UpdateManager::RolloutShare> share = UpdateManager::RolloutShare::FromText(text);
    if (!share)
        throw PublishError("--rollout takes a whole number of percent from 0 to 100, not \"" + text + "\"");
    return share;
}

// Without an installer only the share of the published version changes: the options of a new release would
// do nothing, and are refused rather than ignored.
void checkShareOnly(const std::vector<std::string>& given)
{
    // The options that pick the published version, and the share itself. Anything else is refused
    // even when its value is empty, because the check goes by the options given and not by what
    // they stored.
    const std::vector<std::string> kept = {"--folder", "--type", "--sku", "--product-id", "--platform", "--version",
                                           "--rollout"};
    for (const std::string& option : given)
        if (std::find(kept.begin(), kept.end(), option) == kept.end())
            throw PublishError("the option " + option + " needs --installer: without one, only the rollout "
                               "share of the version already published changes");
}

} // namespace

Release ReleaseCommandLine::parse(const std::vector<std::string>& arguments)
{
    Release release;
    // Each option that is stored as plain text, with the field it fills. The pointers lead into
    // the local release, so the table must not outlive it. An option left out keeps the default of
    // its field, such as "soft" for the type.
    const std::map<std::string, std::string*> options = {
        {"--folder", &release.folder},
        {"--base-url", &release.baseUrl},
        {"--type", &release.type},
        {"--sku", &release.sku},
        {"--product-id", &release.productId},
        {"--platform", &release.platform},
        {"--version", &release.version},
        {"--installer", &release.installer},
        {"--arm-installer", &release.armInstaller},
        {"--name", &release.name},
        {"--release-notes", &release.releaseNotes},
        {"--product-page", &release.productPage},
        {"--faq-page", &release.faqPage},
        {"--buy-page", &release.buyPage},
        {"--resources-page", &release.resourcesPage},
        {"--signing-key", &release.signingKey},
    };
    std::vector<std::string> given; // the options, in order, without their values
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& option = arguments[i];
        given.push_back(option);
        // The one option without a value: it must be handled before the next argument is taken as
        // one.
        if (option == "--allow-older")
        {
            release.allowOlder = true;
            continue;
        }
        const auto found = options.find(option);
        // The three options named here are missing from the table because their values are parsed.
        // A new option of that kind must be added here and to the chain below, whose last branch
        // takes whatever is left for a component.
        if (found == options.end() && option != "--component" && option != "--expires-in" && option != "--rollout")
            throw PublishError("unknown option \"" + option + "\"");
        if (i + 1 == arguments.size())
            throw PublishError("the option " + option + " needs a value");
        // The next argument is taken as the value whatever it looks like, even when it starts with
        // "--", and the index moves past it so that it is not read as an option. When an option is
        // repeated the last value wins, except for components, which add up.
        const std::string& value = arguments[++i];
        if (found != options.end())
            *found->second = value;
        else if (option == "--expires-in")
            release.expiresInDays = parseExpiry(value);
        else if (option == "--rollout")
            release.rollout = parseRollout(value);
        else
            release.components.push_back(parseComponent(value));
    }
    // Checked before the required options, so that a share change with, say, a base URL is told
    // about the missing installer first.
    if (release.changesShareOnly())
        checkShareOnly(given);
    // The rollout option need not be listed for a share change, since without it the release would
    // not count as one.
    const std::vector<const char*> needed = release.changesShareOnly()
                                                ? std::vector<const char*>{"--folder", "--version"}
                                                : std::vector<const char*>{"--folder", "--base-url", "--version",
                                                                           "--installer"};
    // An option given with an empty value counts as missing. Each name listed must be a key of the
    // table, or the lookup throws std::out_of_range instead of a PublishError.
    for (const char* required : needed)
        if (options.at(required)->empty())
            throw PublishError(std::string("the option ") + required + " is required");
    // Zero can only mean that the option was not given, because the parser refuses 0 as a value.
    if (release.expiresInDays != 0 && release.signingKey.empty())
        throw PublishError("--expires-in needs --signing-key: only a signed statement expires");
    return release;
}

// Meant to be asked before parse, which knows neither help option and refuses them as unknown.
// Only the first argument counts, so a later "-h" can still be the value of another option.
bool ReleaseCommandLine::asksForHelp(const std::vector<std::string>& arguments)
{
    return arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h";
}

const char* ReleaseCommandLine::usage()
{
    // The defaults in round brackets and the limit of 3650 days repeat values set in Release, and
    // must be changed together with them.
    return "Usage: publish-release --folder FOLDER --base-url URL (--sku SKU | --product-id ID)\n"
           "                       --version VERSION --installer FILE [options]\n"
           "       publish-release --folder FOLDER (--sku SKU | --product-id ID) --version VERSION --rollout PERCENT\n"
           "Copies the installer into the resources FOLDER, which will be served at URL, and writes the product\n"
           "description that the updater reads at FOLDER/api/resources/TYPE/ID/PLATFORM/latest (for the SKU and for\n"
           "the product identifier). Publishing again replaces the description in one step; a published installer is\n"
           "never replaced: another installer for a version already published is refused, whatever its file name\n"
           "(give it a new version); the same installer again is accepted. A version lower than the one described\n"
           "is refused unless --allow-older is given. The second form changes only the rollout share of the version\n"
           "already published (widen it, narrow it, or halt it with 0), in the same one step.\n"
           "Options:\n"
           "  --type TYPE                 product type (soft)\n"
           "  --platform PLATFORM         platform word of the request (mac)\n"
           "  --arm-installer FILE        installer for ARM requests, described in latest.arm\n"
           "  --name NAME                 display name (the SKU)\n"
           "  --release-notes FILE        release notes: an HTML fragment in UTF-8\n"
           "  --product-page URL          product page (the base URL)\n"
           "  --faq-page URL, --buy-page URL, --resources-page URL\n"
           "  --component NAME:KIND:VERSION:FILE\n"
           "                              a component, once for each (KIND names its .info file)\n"
           "  --allow-older               publish a version lower than the one described (a rollback)\n"
           "  --signing-key FILE          sign the installers and components with this Ed25519 private key (PEM,\n"
           "                              as `openssl genpkey -algorithm ed25519` writes it; keep it outside FOLDER)\n"
           "  --expires-in DAYS           with --signing-key: the signatures expire after DAYS days (1 to 3650)\n"
           "  --rollout PERCENT           offer the release to PERCENT % of installations (0 to 100; a new version:\n"
           "                              100, the same version again: the share it has); each installation keeps\n"
           "                              a random place, so a wider share keeps those that a narrower one took\n"
           "An installer is a ZIP archive (.zip) or a disk image (.dmg); a version is two to four numbers below\n"
           "65536 joined with \".\", without sign or leading zeros (2.0, 2.1.3). The base URL is an http:// or\n"
           "https:// address with a host and without query or fragment; a character that a URL may not hold, such\n"
           "as a space, is written percent-encoded (%20): the updater requests each address exactly as written.";
}

} // namespace Corvane::Tools
