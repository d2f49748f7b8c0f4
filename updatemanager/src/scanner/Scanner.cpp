/*
 * Loads a JSON scanner definition into product records and, for each product key, a set of version
 * finders, then runs those sets on request. Load() goes through ReadDefinition(), which reads the
 * macros, passes each product to ReadProduct() and sorts the records. ScanProduct() and ScanAll()
 * match records to finder sets by id and type, update the stored records in place and return
 * copies. The uninstaller state depends on the installed version, so it is worked out again after
 * every search.
 */
#include "updatemanager/src/scanner/Scanner.h"

#include "basictools/CException.h"
#include "basictools/CTiming.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/model/JsonFile.h"
#include "updatemanager/src/model/ParseVersion.h"
#include "updatemanager/src/scanner/AddRule.h"
#include "updatemanager/src/scanner/FolderMacros.h"
#include "updatemanager/src/scanner/ProductPlaceholders.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/exceptions.hpp>

#include <algorithm>
#include <optional>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

using boost::property_tree::ptree;

constexpr std::string_view logCategory = Corvane::LogCategory::UpdateManager;
// CheckUninstaller() recognises a product that was not found by this exact text, so each place
// that resets the version must use this constant.
constexpr const char* notInstalled = "not_installed";

template <typename... Parts>
void logText(Corvane::LogLevel level, const Parts&... parts)
{
    Corvane::logLine(logCategory, level, parts...);
}

// The direct member `name` of `node`; null when there is none.
const ptree* member(const ptree& node, const std::string& name)
{
    const auto it = node.find(name);
    return it == node.not_found() ? nullptr : &it->second;
}

// The member of the product object, else the one of its macro; null when neither has it.
const ptree* memberWithFallback(const ptree& node, const ptree& fallback, const std::string& name)
{
    if (const ptree* own = member(node, name))
        return own;
    return member(fallback, name);
}

bool booleanWithFallback(const ptree& node, const ptree& fallback, const std::string& name, bool defaultValue)
{
    const ptree* value = memberWithFallback(node, fallback, name);
    // Text that is no boolean makes get_value throw instead of giving the default; the handler in
    // ReadProduct() then drops the product.
    return value == nullptr ? defaultValue : value->get_value<bool>();
}

std::optional<int> productId(const ptree& node)
{
    const ptree* value = member(node, "product_id");
    if (value == nullptr)
        return std::nullopt;
    // An int with optional white space around it, as a stream reads one; anything else is no identifier.
    std::istringstream in(value->data());
    int number = 0;
    if (!(in >> number))
        return std::nullopt;
    in >> std::ws;
    // Anything left after the number refuses the whole text: " 12 " gives 12, but "12a" and "1.5"
    // give nothing. A number too large for an int already failed above.
    if (in.get() != std::char_traits<char>::eof())
        return std::nullopt;
    return number;
}

std::vector<std::string> splitPaths(const std::string& text)
{
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    // Empty pieces are dropped: "/a;;/b;" gives "/a" and "/b".
    while (std::getline(stream, piece, ';'))
        if (!piece.empty())
            pieces.push_back(piece);
    return pieces;
}

} // namespace

Scanner::Scanner(const std::string& definitionPath, std::string platform_) : platform(std::move(platform_))
{
    if (!definitionPath.empty())
        loaded = Load(definitionPath);
}

bool Scanner::Load(const std::string& path)
{
    loaded = !path.empty() && ReadDefinition(path);
    return loaded;
}

bool Scanner::ReadDefinition(const std::string& path)
{
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    // Tested before `error`, because a missing file may set the error code too and would then go
    // unlogged.
    if (status.type() == boost::filesystem::file_not_found)
    {
        logText(Corvane::LogLevel::Warning, "Could not find scanner definition file: ", path);
        return false;
    }
    if (error)
        return false;

    // Up to here a failure leaves the earlier products and finders in place; from here they are
    // gone, even when the new file cannot be parsed.
    products.clear();
    finders.clear();
    selfKey = ProductKey();
    definitionVersion.clear();
    macros.clear();
    // Load() sets the flag only after this method returns. An exception that escapes, as for an
    // unknown macro, therefore leaves it false.
    loaded = false;

    ptree tree;
    try
    {
        ReadJsonFile(path, tree);
    }
    catch (const boost::property_tree::ptree_error& e)
    {
        logText(Corvane::LogLevel::Error, " Caught exception while parsing json file ", path, ": ", e.what());
        return false;
    }

    // A ptree error in this block, such as a missing "scanner" list or a "self" without an
    // identifier, ends the reading but not the load: what was read so far is kept and sorted, and
    // the result is still true.
    try
    {
        definitionVersion = tree.get<std::string>("version", std::string());
        if (const ptree* self = member(tree, "self"))
            selfKey = ParseProductKey(*self, ptree());
        // Must come before the products, which look their macros up by name. Of two macros with
        // the same name the later one wins.
        if (const ptree* macroList = member(tree, "macros"))
            for (const auto& macro : *macroList)
                macros[macro.first] = macro.second;
        for (const auto& product : tree.get_child("scanner"))
            ReadProduct(product.second);
    }
    catch (const boost::property_tree::ptree_error& e)
    {
        logText(Corvane::LogLevel::Error, "'scanner' node not found in scanner definition file: ", e.what());
    }
    SortProducts();
    return true;
}

// Builds one record and its finders, taking each member from the product itself or else from its
// macro. A ptree error drops this product with a warning and lets the next one be read.
void Scanner::ReadProduct(const ptree& product)
{
    const ptree noMacro;
    const ptree* fallback = &noMacro;
    try
    {
        const std::string macroName = product.get<std::string>("macro", std::string());
        if (!macroName.empty())
        {
            const auto macro = macros.find(macroName);
            if (macro == macros.end())
            {
                const std::string message = "Scanner definition file: Unknown macro " + macroName;
                logText(Corvane::LogLevel::Error, message);
                // Not a ptree error, so the handler below does not catch it: an unknown macro ends
                // the whole load, not just this product.
                CORVANE_THROW(message);
            }
            fallback = &macro->second;
        }

        const ProductKey key = ParseProductKey(product, *fallback);
        ScannedProduct record;
        record.id = key.id;
        record.type = key.type;
        record.installedVersion = notInstalled;

        const ptree* name = memberWithFallback(product, *fallback, "name");
        if (name == nullptr)
            throw boost::property_tree::ptree_bad_path("No such node", ptree::path_type("name"));
        record.name = name->data();

        record.getResources = booleanWithFallback(product, *fallback, "get_resources", true);
        record.macArmPatchNeeded = booleanWithFallback(product, *fallback, "macARM_patch_needed", false);

        // Merged member by member, unlike the other values: a macro's {"a": 1, "b": 2} with the
        // product's {"b": 3, "c": 4} gives a = 1, b = 3, c = 4.
        if (const ptree* macroProperties = member(*fallback, "properties"))
            record.properties = *macroProperties;
        if (const ptree* ownProperties = member(product, "properties"))
        {
            for (const auto& property : *ownProperties)
            {
                const auto existing = record.properties.find(property.first);
                if (existing == record.properties.not_found())
                    record.properties.push_back(property);
                else
                    existing->second = property.second;
            }
        }

        // A text, or an object holding one text per platform.
        const auto platformText = [&](const char* memberName) {
            const ptree* value = memberWithFallback(product, *fallback, memberName);
            if (value == nullptr)
                return std::string();
            // With platform "mac", {"mac": "/x"} gives "/x" and a plain "/y" gives "/y". An object
            // without this platform has no text of its own and gives an empty one.
            const ptree* forPlatform = member(*value, platform);
            const std::string& text = forPlatform != nullptr ? forPlatform->data() : value->data();
            // The folder macros go first here, the other way round from rule paths: a macro that
            // comes in with a product value stays as written.
            return ExpandProductPlaceholders(ExpandFolderMacros(text), record);
        };
        // The placeholders read `record`, so its id, type, name and properties must all be set
        // before the first call of platformText.
        record.uninstallers = splitPaths(platformText("uninstaller"));
        record.uninstallerMinVersion = platformText("uninstaller_min_version");
        record.prefsPath = platformText("prefs_path");

        CheckUninstaller(record);
        products.push_back(record);

        // Creates the set even if no rule follows, which is what HasProduct() looks for. A second
        // product with the same key adds its rules to the same set.
        VersionFinderSet& set = finders[key];
        AddRules(set, product, *fallback, record);

        Corvane::logLine(logCategory, Corvane::LogLevel::Info, set.Size(), " scan rules to find (", key.id, ",",
                         key.type, ")");
    }
    catch (const boost::property_tree::ptree_error& e)
    {
        Corvane::logLine(logCategory, Corvane::LogLevel::Warning, "Bad scanner definition for product '",
                         product.get<std::string>("name", std::string()), "': ", e.what());
    }
}

void Scanner::AddRules(VersionFinderSet& set, const ptree& product, const ptree& fallback,
                       const ScannedProduct& record) const
{
    // A product with its own list uses only that list, even an empty one.
    const auto addList = [&](const std::string& listName) {
        if (const ptree* rules = memberWithFallback(product, fallback, listName))
            for (const auto& rule : *rules)
                AddRule(set, rule.second, record);
    };
    // Platform rules enter the set ahead of the general ones. Each list falls back on its own: a
    // product with its own "rules" still gets the "rules_mac" of its macro.
    if (!platform.empty())
        addList("rules_" + platform);
    addList("rules");
}

void Scanner::SortProducts()
{
    const auto keyOf = [](const ScannedProduct& p) { return ProductKey(p.id, p.type); };
    // Stable, so duplicates keep their order in the file and ScanProduct() finds the first of
    // them. Duplicates are logged, not removed, and only the first pair is named.
    std::stable_sort(products.begin(), products.end(),
                     [&](const ScannedProduct& a, const ScannedProduct& b) { return keyOf(a) < keyOf(b); });
    const auto duplicate = std::adjacent_find(
        products.begin(), products.end(),
        [&](const ScannedProduct& a, const ScannedProduct& b) { return keyOf(a) == keyOf(b); });
    if (duplicate != products.end())
        logText(Corvane::LogLevel::Error, "Duplicate product in scanner file! sku: ", duplicate->id,
                " type: ", duplicate->type);
}

ProductKey Scanner::ParseProductKey(const ptree& node, const ptree& fallback)
{
    std::optional<int> id = productId(node);
    if (!id)
        id = productId(fallback);
    const ptree* sku = memberWithFallback(node, fallback, "sku");
    // True when both are there or neither is. Macro members count as well: a product with its own
    // "sku" whose macro has a valid "product_id" is refused. A "product_id" that is no int counts
    // as missing.
    if (id.has_value() == (sku != nullptr))
        throw boost::property_tree::ptree_error("product requires product_id (int) OR sku (string).");
    const ptree* type = memberWithFallback(node, fallback, "type");
    return ProductKey(id ? std::to_string(*id) : sku->data(), type != nullptr ? type->data() : "soft");
}

void Scanner::FindInstalledVersion(ScannedProduct& product) const
{
    // Reset first, so that a product removed since the last scan does not keep its old version.
    product.installedVersion = notInstalled;
    const auto set = finders.find(ProductKey(product.id, product.type));
    if (set != finders.end())
    {
        bool itemExists = false;
        set->second.FindVersion(product.installedVersion, itemExists);
    }
    CheckUninstaller(product);
}

ScannedProduct Scanner::ScanProduct(const ProductKey& key)
{
    Corvane::logLine(logCategory, Corvane::LogLevel::Info, "Searching for (", key.id, ", ", key.type, ")");

    // Linear: after a load cut short by an unknown macro the records are not sorted.
    const auto record = std::find_if(products.begin(), products.end(), [&](const ScannedProduct& p) {
        return p.id == key.id && p.type == key.type;
    });
    if (record == products.end())
    {
        // An unknown key is no error: the caller gets a record with only the key filled in, and
        // nothing is added to `products`.
        ScannedProduct unknown;
        unknown.id = key.id;
        unknown.type = key.type;
        unknown.installedVersion = notInstalled;
        return unknown;
    }

    FindInstalledVersion(*record);
    if (finders.count(key) != 0)
        Corvane::logLine(logCategory, Corvane::LogLevel::Info, "Searching for ", record->id, ", Found ", record->name,
                         "/", record->installedVersion);
    return *record;
}

std::vector<ScannedProduct> Scanner::ScanAll()
{
    const Corvane::CTiming timing("Complete Scan", Corvane::LogLevel::Info, 1,
                                  std::string(Corvane::LogCategory::Timing));
    logText(Corvane::LogLevel::Info, "Complete Scan");
    for (ScannedProduct& product : products)
        FindInstalledVersion(product);
    return products;
}

bool Scanner::HasProduct(const ProductKey& key) const { return finders.count(key) != 0; }

void Scanner::CheckUninstaller(ScannedProduct& product)
{
    // Index 0 is both the reset value and a valid position, so it means something only when
    // `hasUninstaller` is true.
    product.uninstallerIndex = 0;
    product.hasUninstaller = false;
    if (product.uninstallers.empty() || product.installedVersion == notInstalled)
        return;
    // The minimum itself is enough: only a version below it rules the uninstaller out. Without a
    // minimum any installed version will do.
    if (!product.uninstallerMinVersion.empty()
        && ParseVersion(product.installedVersion) < ParseVersion(product.uninstallerMinVersion))
        return;
    for (std::size_t index = 0; index < product.uninstallers.size(); ++index)
    {
        boost::system::error_code error;
        // The first path that exists wins, so the order in the definition is the order of
        // preference. With the error code, a path that cannot be queried counts as absent instead
        // of throwing.
        if (boost::filesystem::exists(product.uninstallers[index], error))
        {
            product.hasUninstaller = true;
            product.uninstallerIndex = index;
            return;
        }
    }
}

} // namespace Corvane::UpdateManager
