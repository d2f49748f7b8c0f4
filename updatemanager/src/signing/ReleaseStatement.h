#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// What a maker's signature vouches for: one file of one release of one product. Its text is the exact byte
// sequence that is signed (README, "Signed releases"): one "name value" line each, in this order, ending in a
// line feed, with "expires" present only when the statement expires:
//
//   corvane-release-statement 1
//   product_sku SKU
//   product_id ID
//   item installer | arm-installer | component KIND | installer-block-map | arm-installer-block-map
//   version VERSION
//   size BYTES
//   sha256 64 lower-case hexadecimal digits
//   signed YYYY-MM-DDTHH:MM:SSZ
//   expires YYYY-MM-DDTHH:MM:SSZ
struct ReleaseStatement
{
    std::string productSku;
    std::string productId;
    std::string item;
    std::string version;
    std::uint64_t size = 0;
    std::string sha256;
    std::int64_t signedAt = 0; // seconds since 1970-01-01 UTC
    std::optional<std::int64_t> expiresAt;

    // The signed bytes. Throws std::invalid_argument when a value cannot be written so that it reads back
    // as the same statement (a line break or control character, neither SKU nor id, an empty item or version, a digest
    // that is not 64 lower-case hexadecimal digits).
    std::string text() const;

    // Reads a statement's text; only a text that `text()` writes again byte for byte is accepted. On
    // refusal `why` says what is wrong.
    static std::optional<ReleaseStatement> parse(const std::string& text, std::string& why);

    bool operator==(const ReleaseStatement& other) const;
};

// The item name of a component in a statement.
std::string ComponentItem(const std::string& kind);

// A time as the statement writes it, and back (nullopt for any other form).
std::string StatementTime(std::int64_t secondsSinceEpoch);
std::optional<std::int64_t> ParseStatementTime(const std::string& text);

} // namespace Corvane::UpdateManager
