#pragma once

#include "updatemanager/src/model/BlockMapOffer.h"
#include "updatemanager/src/model/ComponentDescription.h"
#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/ReleaseSignatureText.h"
#include "updatemanager/src/model/ScannedProduct.h"
#include "updatemanager/src/model/UpdateFailure.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

class BackgroundDownloader;

// One product's record: the local half, what the server describes, the installer and the downloader.
struct ProductInfo
{
    ScannedProduct scanned;
    std::string latestVersion;
    std::string installerUrl;
    std::string productPageUrl;
    std::string releaseNotesFile;
    std::string platformMinVersion;
    std::string platformMaxVersion;
    std::string platformDisplayVersion;
    bool is64BitOnly = false;
    std::string resourcesPageUrl;
    std::string faqPageUrl;
    std::uint64_t installerSize = 0;
    std::string installerChecksum;
    std::string buyPageUrl;
    std::string serverSku;
    // The description's "product_id" (empty when it has none).
    std::string serverProductId;
    // The description's "name" of the product (empty when it has none), whatever name the record was given.
    std::string serverName;
    // The installer's signed statement, and whether the description it came in was the one asked for ARM
    // (its installer is then signed as the "arm-installer").
    ReleaseSignatureText installerSignature;
    bool armDescription = false;
    // The installer's block map, when the description offers one (differential downloads).
    BlockMapOffer installerBlockMap;
    // The share of installations, in whole percent, that the description offers its release to, and whether
    // the rollout leaves this installation out (decided by the manager from the installation's bucket when
    // the description is read): the release then counts as not published for it.
    std::int32_t rolloutPercent = 100;
    bool notOffered = false;
    std::int32_t majorVersion = 0;
    boost::property_tree::ptree params;
    std::vector<ComponentDescription> components;
    Installer installer;
    // Why the last description request, download or install of this product failed: a code and words a
    // user can act on (one sentence, no trailing newline); empty while nothing has failed.
    UpdateFailure failure;
    // Created by the manager together with the record and never replaced; shared with its running worker.
    std::shared_ptr<BackgroundDownloader> downloader;
};

} // namespace Corvane::UpdateManager
