#pragma once

#include "updatemanager/src/model/ProductInfo.h"
#include "updatemanager/src/net/HttpTransfer.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// The largest resources answer that is read; a longer one is refused.
constexpr std::int64_t MaxResourcesAnswerBytes = 32 * 1024 * 1024;
// The deepest nesting of objects and arrays that a resources answer may have.
constexpr std::size_t MaxResourcesAnswerDepth = 64;

// serverUrl + "/api/resources/" + type + "/" + ids joined with ";" + "/" + platform + "/" + release; the
// platform piece is left out when the platform word is empty. No query.
std::string BuildResourcesUrl(const std::string& serverUrl, const std::string& type,
                              const std::vector<std::string>& ids, const std::string& platform,
                              const std::string& release);

// GETs `url` through `transfer` with `headers` and parses the answer as JSON into `tree`, the whole request
// (from its connection to the last byte of the answer) bounded by the description deadline of HttpTimeouts.
// True when the answer arrived completely and parsed; after false, the transfer's status tells a
// connection failure from the other failures.
bool FetchResources(HttpTransfer& transfer, const std::string& url, boost::property_tree::ptree& tree,
                    const HttpTransfer::Headers& headers);

// The same; after false, `failureReason` tells why in one sentence a user can act on (empty after true).
bool FetchResources(HttpTransfer& transfer, const std::string& url, boost::property_tree::ptree& tree,
                    const HttpTransfer::Headers& headers, std::string& failureReason);

// Copies one product element of a resources answer into `record`. False, with a log line, when the
// description is rejected (fields written before the rejection keep their new values), and false without
// one when the element describes another product.
bool AddResourceServerInfo(ProductInfo& record, const boost::property_tree::ptree& element);

} // namespace Corvane::UpdateManager
