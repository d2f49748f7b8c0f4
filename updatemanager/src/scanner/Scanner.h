#pragma once

#include "updatemanager/src/model/ProductKey.h"
#include "updatemanager/src/model/ScannedProduct.h"
#include "updatemanager/src/scanner/VersionFinderSet.h"

#include <boost/property_tree/ptree.hpp>

#include <map>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// Knows, from a scanner definition file, which products may be installed here and how to find their
// installed versions. Every message goes to the category "update_manager".
class Scanner
{
public:
    // Loads `definitionPath` when it is not empty. A product naming an unknown macro makes the load throw
    // a CException, which leaves the constructor.
    Scanner(const std::string& definitionPath, std::string platform);

    // Reads a definition, replacing whatever an earlier load brought (except when the file is missing).
    // Returns, and keeps in IsLoaded(), whether the file was found and parsed. Throws CException for a
    // product naming a macro that "macros" does not hold; the products read before it then stay.
    bool Load(const std::string& path);

    // The product's record after a fresh look for its installed version; a record with the key, no name
    // and "not_installed" when the definition has no such product.
    ScannedProduct ScanProduct(const ProductKey& key);

    // Every product's record after a fresh look for its installed version, sorted by key.
    std::vector<ScannedProduct> ScanAll();

    bool HasProduct(const ProductKey& key) const;

    // The identity of a product object, members missing in `node` taken from `fallback`: "product_id"
    // (an integer) or "sku" (a text), exactly one of them, and "type" (default "soft"). Throws a
    // boost::property_tree::ptree_error otherwise.
    static ProductKey ParseProductKey(const boost::property_tree::ptree& node,
                                      const boost::property_tree::ptree& fallback);

    // Sets `hasUninstaller` and `uninstallerIndex` from the installed version, the minimum version and the
    // first of the uninstaller paths that exists.
    static void CheckUninstaller(ScannedProduct& product);

    const std::string& GetPlatform() const { return platform; }
    const std::vector<ScannedProduct>& GetProducts() const { return products; }
    const std::map<ProductKey, VersionFinderSet>& GetFinders() const { return finders; }
    const ProductKey& GetSelfKey() const { return selfKey; }
    const std::string& GetDefinitionVersion() const { return definitionVersion; }
    const std::map<std::string, boost::property_tree::ptree>& GetMacros() const { return macros; }
    bool IsLoaded() const { return loaded; }

private:
    bool ReadDefinition(const std::string& path);
    void ReadProduct(const boost::property_tree::ptree& product);
    void AddRules(VersionFinderSet& set, const boost::property_tree::ptree& product,
                  const boost::property_tree::ptree& fallback, const ScannedProduct& record) const;
    void SortProducts();
    void FindInstalledVersion(ScannedProduct& product) const;

    std::string platform;
    std::vector<ScannedProduct> products;
    std::map<ProductKey, VersionFinderSet> finders;
    ProductKey selfKey;
    std::string definitionVersion;
    std::map<std::string, boost::property_tree::ptree> macros;
    bool loaded = false;
};

} // namespace Corvane::UpdateManager
