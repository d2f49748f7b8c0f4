/*
 * Checks that a release statement and its text form match in both directions. Each test starts
 * from Sample() and changes single fields, or single pieces of its text. text() is compared byte
 * for byte, parse() must give back an equal statement, and texts or values outside the format must
 * be refused. parse() reports a refusal through an empty optional and a reason, text() by throwing
 * std::invalid_argument.
 */
#include "updatemanager/src/signing/ReleaseStatement.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Corvane::UpdateManager {
namespace {

// 64 characters, the length of a SHA-256 digest in hex (32 bytes, two digits each).
const std::string digest(64, 'a');

// A valid statement without an expiry, returned by value so that each test can change its own
// copy.
ReleaseStatement Sample()
{
    return ReleaseStatement{"SKU-1", "42", "installer", "2.1.0", 123456, digest, 1797379200, std::nullopt};
}

TEST(ReleaseStatement, TextIsTheDocumentedBytes)
{
    ReleaseStatement statement = Sample();
    // 86400 seconds are one day, so the expiry reads as the 17th where the signing time reads as
    // the 16th.
    statement.expiresAt = 1797379200 + 86400;
    EXPECT_EQ(statement.text(), "corvane-release-statement 1\n"
                                "product_sku SKU-1\n"
                                "product_id 42\n"
                                "item installer\n"
                                "version 2.1.0\n"
                                "size 123456\n"
                                "sha256 " + digest + "\n"
                                "signed 2026-12-16T00:00:00Z\n"
                                "expires 2026-12-17T00:00:00Z\n");
}

TEST(ReleaseStatement, ReadsBackWhatItWrites)
{
    ReleaseStatement withExpiry = Sample();
    // Beyond 2147483647, so a signed 32-bit time would not survive the round trip.
    withExpiry.expiresAt = 4102444800; // 2100-01-01
    ReleaseStatement component = Sample();
    component.item = ComponentItem("plugin");
    // The SKU is still set; a statement needs just one of the two product fields.
    component.productId.clear();
    for (const ReleaseStatement& statement : {Sample(), withExpiry, component})
    {
        std::string why;
        const std::optional<ReleaseStatement> read = ReleaseStatement::parse(statement.text(), why);
        ASSERT_TRUE(read) << why;
        EXPECT_TRUE(*read == statement);
    }
}

TEST(ReleaseStatement, RefusesEveryTextItWouldNotWrite)
{
    const std::string good = Sample().text();
    // Changes the first occurrence of `from`. It must occur in the good text: otherwise find gives
    // npos and replace throws std::out_of_range.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string cases[] = {
        "",
        good.substr(0, good.size() - 1),                           // no final line feed
        good + "extra line\n",                                      // a tenth line
        replaced("corvane-release-statement 1", "corvane-release-statement 2"),
        replaced("product_id 42\nitem", "item"),                    // a line missing
        replaced("size 123456", "size +123456"),
        replaced("size 123456", "size 123456 "),
        replaced("size 123456", "size 99999999999999999999999"),
        replaced("size 123456", "size 0x10"),
        replaced("sha256 a", "sha256 A"),                           // upper case digest
        replaced("sha256 " + digest, "sha256 " + digest.substr(1)), // short digest
        replaced("signed 2026-12-16T00:00:00Z", "signed 2026-02-31T00:00:00Z"),
        replaced("signed 2026-12-16T00:00:00Z", "signed 1797379200"),
        replaced("SKU-1\nproduct_id 42", "\nproduct_id "),           // neither SKU nor id
        replaced("\nversion 2.1.0", "\nversion 2.1.0\r"),
        good + "expires tomorrow\n",
        replaced("item installer\nversion", "version 2.1.0\nitem"), // order changed
    };
    for (const std::string& text : cases)
    {
        std::string why;
        EXPECT_FALSE(ReleaseStatement::parse(text, why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST(ReleaseStatement, RefusesToWriteValuesThatWouldNotReadBack)
{
    ReleaseStatement lineBreak = Sample();
    // Written out unchecked, this version would put a second size line into the text.
    lineBreak.version = "2.1.0\nsize 1";
    ReleaseStatement noSku = Sample();
    noSku.productSku.clear();
    noSku.productId.clear();
    ReleaseStatement badDigest = Sample();
    badDigest.sha256 = "not a digest";
    for (const ReleaseStatement& statement : {lineBreak, noSku, badDigest})
        EXPECT_THROW(statement.text(), std::invalid_argument);
}

} // namespace
} // namespace Corvane::UpdateManager
