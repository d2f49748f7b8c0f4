/*
 * Asks a resources server for product descriptions and copies them into product records.
 * BuildResourcesUrl makes the address, FetchResources sends the request, reads the body and parses
 * it into a property tree, and AddResourceServerInfo is then given one product element of that
 * tree at a time. The fetch steps run in a fixed order and stop at the first that fails, each
 * leaving a reason for the user. In a product element a missing required key raises an exception,
 * which AddResourceServerInfo turns into a log line and false.
 */
#include "updatemanager/src/net/ResourcesApi.h"

#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/Resources.h"
#include "updatemanager/src/model/PlainFileName.h"
#include "updatemanager/src/model/JsonNesting.h"
#include "updatemanager/src/model/ParseVersion.h"
#include "updatemanager/src/net/HttpTimeouts.h"
#include "updatemanager/src/net/LoggedUrl.h"
#include "updatemanager/src/net/ReleaseNotesFile.h"
#include "updatemanager/src/net/UrlPath.h"
#include "updatemanager/src/rollout/RolloutShare.h"
#include "updatemanager/src/signing/SignedStatement.h"

#include <Poco/Exception.h>

#include <boost/property_tree/json_parser.hpp>

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace Corvane::UpdateManager {

namespace {

using boost::property_tree::ptree;

// A description the program cannot use although every required key is there.
class DescriptionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

void LogReceived(const std::string& text)
{
    logLine(LogCategory::Web, LogLevel::Debug, "Received:\n", text);
}

// The number before the first "." of a version, read the way std::stoi reads it.
std::int32_t MajorVersion(const std::string& version)
{
    // "12.3.1" gives "12"; without a "." find returns npos and the whole text is taken.
    const std::string head = version.substr(0, version.find('.'));
    try
    {
        // stoi throws invalid_argument for "beta" and out_of_range for "99999999999"; both derive
        // from logic_error, so one handler turns them into a DescriptionError. Text after the
        // digits is passed over: "12b" reads as 12.
        return std::stoi(head);
    }
    catch (const std::logic_error&)
    {
        throw DescriptionError("version has no leading number that fits an integer (" + version + ")");
    }
}

// The two texts of an element's signed statement, as they are (checked only by an updater that trusts keys).
ReleaseSignatureText SignatureOf(const ptree& element)
{
    // The "." makes a property tree path, so both texts are looked up inside the child named by
    // SignedStatement::key. A missing text comes back empty and does not reject the element.
    const std::string prefix = std::string(SignedStatement::key) + ".";
    return {element.get<std::string>(prefix + SignedStatement::statementKey, ""),
            element.get<std::string>(prefix + SignedStatement::signatureKey, "")};
}

bool ReadsTrue(const boost::optional<std::string>& flag)
{
    // An absent flag reads as false, and so does any other spelling, such as "True" or "yes". A
    // JSON true arrives here as the text "true", since the property tree keeps values as text.
    return flag && (*flag == "1" || *flag == "true");
}

// Holds a transfer to a deadline for its lifetime.
class DeadlineScope
{
public:
    // The destructor sets the deadline back to a zero Timespan on each way out of the scope,
    // exceptions included, so that the limit does not stay on a transfer that is used again.
    DeadlineScope(HttpTransfer& held, const Poco::Timespan& limit) : transfer(held) { transfer.SetDeadline(limit); }
    ~DeadlineScope() { transfer.SetDeadline(Poco::Timespan()); }
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

private:
    // Held by reference: the transfer must outlive the scope.
    HttpTransfer& transfer;
};

// Sends the request; false, with the reason, when no answer to read came.
bool RequestAnswer(HttpTransfer& transfer, const std::string& url, const HttpTransfer::Headers& headers,
                   std::string& failureReason)
{
    try
    {
        // Only a malformed address is handled here; other exceptions from the call go on to the
        // caller. Failures of the request itself are read from the transfer's state below.
        transfer.OpenRequest(url, headers);
    }
    catch (const Poco::SyntaxException& error)
    {
        logLine(LogCategory::Web, LogLevel::Error, "Invalid resources URL (", error.displayText(), ")");
        failureReason = "The resources server address " + LoggedUrl(url) + " cannot be read (" +
                        error.displayText() + ").";
        return false;
    }
    if (transfer.IsOk())
        return true;
    failureReason = transfer.GetFailureReason();
    if (transfer.GetResponseCode() == 404)
    {
        // The reason is placed after a colon, so its first letter is made small. The cast to
        // unsigned char is needed because tolower is undefined for negative char values.
        if (!failureReason.empty())
            failureReason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(failureReason[0])));
        failureReason = "The resources server knows no such product: " + failureReason;
    }
    return false;
}

// Reads the answer's body into `text`; false, with the log line and the reason, when it did not arrive whole.
bool ReadAnswer(HttpTransfer& transfer, const std::string& url, std::string& text, std::string& failureReason)
{
    std::ostringstream body;
    while (!transfer.BodyEnded())
    {
        transfer.ReadChunk(body);
        // The size is checked after each chunk, so `body` can pass the limit by what one read
        // brings, but no further. An answer of exactly 33554432 bytes is still accepted.
        if (transfer.GetReceived() > MaxResourcesAnswerBytes)
        {
            // The rest of the answer is left unread, so the connection is closed before returning.
            transfer.CloseConnection();
            logLine(LogCategory::Web, LogLevel::Error, "Failed to get resources, answer larger than ",
                    MaxResourcesAnswerBytes, " bytes.");
            failureReason = "The answer of the resources server to " + LoggedUrl(url) + " is larger than " +
                            std::to_string(MaxResourcesAnswerBytes) + " bytes.";
            return false;
        }
    }
    text = body.str();
    // The loop also ends when the connection breaks, so only BodyComplete counts as success. On
    // the other endings `text` holds what had arrived, and the caller must not parse it.
    if (transfer.GetStatus() == TransferStatus::BodyComplete)
        return true;
    failureReason = transfer.GetFailureReason();
    if (transfer.GetStatus() == TransferStatus::BodyInterrupted)
        logLine(LogCategory::Web, LogLevel::Error, "Failed to get resources, connection interrupted.");
    else if (transfer.GetStatus() == TransferStatus::ConnectionFailed)
        logLine(LogCategory::Web, LogLevel::Error, "Failed to get resources, connection failed.");
    else
        logLine(LogCategory::Web, LogLevel::Error, "Failed to get resources. Unknown error.");
    return false;
}

// Parses the answer into `tree` (left as it was on failure); false, with the log lines and the reason, when
// it is not JSON the program can read.
bool ParseAnswer(const std::string& text, const std::string& url, ptree& tree, std::string& failureReason)
{
    try
    {
        // The depth is checked before read_json, which goes one call deeper for each nested level
        // and could exhaust the stack. A depth of 64 passes; 65 throws and ends in the general
        // handler below.
        if (JsonNestingDepth(text, MaxResourcesAnswerDepth) > MaxResourcesAnswerDepth)
            throw std::runtime_error("nested too deeply");
        std::istringstream in(text);
        // Parsing goes into a local tree that is swapped in only when complete, so a syntax error
        // halfway leaves the caller's tree untouched.
        ptree parsed;
        boost::property_tree::read_json(in, parsed);
        tree.swap(parsed);
        return true;
    }
    catch (const boost::property_tree::json_parser_error& error)
    {
        // json_parser_error derives from std::exception, so this handler has to stand before the
        // general one to give the line of the error.
        logLine(LogCategory::Web, LogLevel::Error, "Invalid json format Response: ", error.what());
        failureReason = "The resources server answered " + LoggedUrl(url) + " with text that is not valid JSON (" +
                        error.message() + ", line " + std::to_string(error.line()) + ").";
    }
    catch (const std::exception& error)
    {
        logLine(LogCategory::Web, LogLevel::Error, "Fatal error reading json response.");
        failureReason = "The answer of the resources server to " + LoggedUrl(url) + " cannot be read (" +
                        error.what() + ").";
    }
    // Reached only after a failure: the text of an answer that parsed is not logged here.
    LogReceived(text);
    return false;
}

} // namespace

// For type "app", ids "a" and "b", no platform and release "5", the path is
// "/api/resources/app/a;b/5". `serverUrl` should come without a closing slash, or the path starts
// with two.
std::string BuildResourcesUrl(const std::string& serverUrl, const std::string& type,
                              const std::vector<std::string>& ids, const std::string& platform,
                              const std::string& release)
{
    // The words are taken literally (an id holding "%41" is not "A"); the ";" between ids stays a separator.
    std::string url = serverUrl + "/api/resources/" + UrlSegment(type) + "/";
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        if (i > 0)
            url += ";";
        url += UrlSegment(ids[i]);
    }
    if (!platform.empty())
        url += "/" + UrlSegment(platform);
    return url + "/" + UrlSegment(release);
}

// For callers that need no reason: it is collected and dropped.
bool FetchResources(HttpTransfer& transfer, const std::string& url, ptree& tree, const HttpTransfer::Headers& headers)
{
    std::string failureReason;
    return FetchResources(transfer, url, tree, headers, failureReason);
}

bool FetchResources(HttpTransfer& transfer, const std::string& url, ptree& tree, const HttpTransfer::Headers& headers,
                    std::string& failureReason)
{
    // Cleared first, so that a reason left from an earlier call cannot be taken for one of this
    // call.
    failureReason.clear();
    std::string text;
    {
        // The inner block ends the deadline before parsing, so it bounds the network part alone.
        // The body is read only if RequestAnswer succeeded.
        const DeadlineScope deadline(transfer, HttpTimeouts::current().descriptionDeadline);
        if (!RequestAnswer(transfer, url, headers, failureReason) || !ReadAnswer(transfer, url, text, failureReason))
            return false;
    }
    return ParseAnswer(text, url, tree, failureReason);
}

// The element's block map offer; none (with a log line) when it is not one this updater can use, which
// never keeps the release itself from being offered.
BlockMapOffer BlockMapOf(const ptree& element, const std::string& sku)
{
    const auto child = element.get_child_optional(BlockMapOffer::key);
    if (!child)
        return {};
    BlockMapOffer offer;
    offer.url = child->get<std::string>("url", "");
    // A size that is missing or is not a number gives an empty optional, which the test below
    // refuses together with 0.
    const auto size = child->get_optional<std::uint64_t>("size");
    offer.sha256 = child->get<std::string>("sha256", "");
    offer.signature = SignatureOf(*child);
    // Capital digits are refused too: a digest that starts with "AB" fails although its length is
    // 64.
    const bool hexDigest = offer.sha256.size() == 64 &&
                           offer.sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (offer.url.empty() || !size || *size == 0 || !hexDigest)
    {
        logLine(LogCategory::Description, LogLevel::Warning, "The block map offered for ", sku,
                " is left unused: it needs a URL, a size and a SHA-256 of 64 lower-case hexadecimal digits");
        return {};
    }
    offer.size = *size;
    return offer;
}

// Reads most required keys into locals before it changes the record, so that a missing one leaves
// the record as it was. Later steps can still throw, and then the fields already assigned keep
// their new values. The caller must therefore go by the returned value and not by the fields.
bool AddResourceServerInfo(ProductInfo& record, const ptree& element)
{
    try
    {
        const std::string sku = element.get<std::string>("product_sku");
        const std::string productId = element.get<std::string>("product_id", "");
        // Either identifier may match: a scanned id "42" accepts an element whose product_sku is
        // "abc" and whose product_id is "42". The product_sku key must be there even so, because
        // reading it without a default throws.
        if (sku != record.scanned.id && productId != record.scanned.id)
            return false;

        std::string name = record.scanned.name;
        // The scanned name wins; "name" is a required key only when the scan gave none.
        if (name.empty())
            name = element.get<std::string>("name");

        const std::string permalink = element.get<std::string>("permalink");
        const std::string version = element.get<std::string>("version");
        std::string productPage = element.get<std::string>("links.product_page.href", "");
        const std::string faqPage = element.get<std::string>("links.faq_page.href", "");
        const std::string buyPage = element.get<std::string>("links.buy.href", "");
        const std::string resourcesPage = element.get<std::string>("links.product_resources.href", "");
        // "resources_site_link" stands in for the product page, and is required only when that
        // link is missing or empty.
        if (productPage.empty())
            productPage = element.get<std::string>("resources_site_link");

        const std::string notes = element.get<std::string>("release_notes_html", "");
        // Checked before the page is written, so that notes in a broken encoding reject the
        // description and leave no file.
        if (!IsValidUtf8(notes))
            throw DescriptionError("release_notes_html is not valid UTF-8");
        std::string releaseNotesFile;
        // A page that could not be written gives an empty text and does not reject the
        // description.
        if (!notes.empty())
            releaseNotesFile = WriteReleaseNotesFile(CSingleton<Resources>::getInstance().getResourcesFolder(),
                                                     record.scanned.type, record.scanned.id, notes);

        record.platformMinVersion = element.get<std::string>("platform_min_version", "");
        record.platformMaxVersion = element.get<std::string>("platform_max_version", "");
        record.platformDisplayVersion = element.get<std::string>("platform_display_version", "");

        const ptree& properties = record.scanned.properties;
        const std::string first64BitOnly = properties.get<std::string>("first_64bit_only", "");
        // Either the explicit flag or the version decides: with first_64bit_only "10", version
        // "11" counts as 64-bit only, while "9" does not.
        record.is64BitOnly = ReadsTrue(properties.get_optional<std::string>("64bit_only")) ||
                             (!first64BitOnly.empty() && ParseVersion(version) >= ParseVersion(first64BitOnly));
        // "12" becomes "12 64 bit", while a text that already mentions 64 stays. The field was set
        // afresh above, so a second call does not add the words twice.
        if (record.is64BitOnly && record.platformDisplayVersion.find("64") == std::string::npos)
            record.platformDisplayVersion += " 64 bit";

        record.installerSize = element.get_optional<std::uint64_t>("size").value_or(0);
        record.installerChecksum = element.get<std::string>("checksum", "");

        record.scanned.name = name;
        record.installerUrl = permalink;
        record.latestVersion = version;
        // The share goes with the version, before anything that can still refuse the description.
        record.rolloutPercent = RolloutShare::Of(element, sku).percent();
        record.productPageUrl = productPage;
        record.buyPageUrl = buyPage;
        record.releaseNotesFile = releaseNotesFile;
        record.resourcesPageUrl = resourcesPage;
        record.faqPageUrl = faqPage;

        record.serverSku = sku;
        record.serverProductId = productId;
        record.serverName = element.get<std::string>("name", "");
        record.installerSignature = SignatureOf(element);
        record.installerBlockMap = BlockMapOf(element, sku);
        // Throws for a version such as "beta". The fields above are then already new, while params
        // and the components are still those from before the call.
        record.majorVersion = MajorVersion(version);

        const auto params = element.get_child_optional("params");
        record.params = params ? *params : ptree();

        // Cleared first, so that describing the same record again does not double its components.
        record.components.clear();
        if (const auto components = element.get_child_optional("components"))
        {
            for (const auto& [key, item] : *components)
            {
                ComponentDescription component;
                // Here `version` is filled from "hash", and the element's own "version" goes to
                // `furtherText`. A required key missing from one component throws and rejects the
                // whole description, whereas an empty value only leaves that component out below.
                component.selectionKey = item.get<std::string>("name");
                component.url = item.get<std::string>("permalink");
                component.checksum = item.get<std::string>("checksum");
                component.version = item.get<std::string>("hash");
                component.furtherText = item.get<std::string>("version", "");
                component.identifier = item.get<std::string>("kind");
                component.size = item.get<std::uint64_t>("size");
                component.signature = SignatureOf(item);
                // The kind names the component's ".info" file: it must not lead out of its folder.
                if (!IsPlainFileName(component.identifier))
                {
                    logLine(LogCategory::Description, LogLevel::Error, "Component \"", component.selectionKey,
                            "\" of ", sku, " left out: its kind is not a plain file name");
                    continue;
                }
                // Components without an address, checksum, version or kind are passed over without
                // a log line, as are those of kind "kvt".
                if (!component.url.empty() && !component.checksum.empty() && !component.version.empty() &&
                    !component.identifier.empty() && component.identifier != "kvt")
                    record.components.push_back(component);
            }
        }
        return true;
    }
    catch (const std::exception& error)
    {
        // Missing keys, values that do not convert and DescriptionError all end here, so callers
        // see false and no exception derived from std::exception.
        logLine(LogCategory::Description, LogLevel::Error, "AddResourceServerInfo", "Parse error: ", error.what());
        return false;
    }
}

} // namespace Corvane::UpdateManager
