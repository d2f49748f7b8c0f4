/*
 * Turns a release statement into the text that gets signed and reads such text back. Reading is
 * lenient in its steps: lines are split, fields are taken by position, and numbers and times are
 * converted. The strictness comes at the end, when the parsed statement is written again and
 * compared with the input. Any change to the writer therefore also changes which texts the reader
 * accepts.
 */
#include "updatemanager/src/signing/ReleaseStatement.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

constexpr char firstLine[] = "corvane-release-statement 1";

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// count as below 0x20 and be refused.
bool PlainValue(const std::string& value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool LowerHex(const std::string& text, std::size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Text after the last line feed is dropped, so "a\nb" yields only "a". The comparison in parse()
// then refuses such input, because the rewritten text lacks the tail.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The value of line `name value`, or nullopt when the line has another name.
std::optional<std::string> Value(const std::string& line, const std::string& name)
{
    // The space is part of the comparison, so a longer name with the same beginning does not
    // match. An empty value is accepted: "product_id " yields an empty text.
    if (line.compare(0, name.size() + 1, name + " ") != 0)
        return std::nullopt;
    return line.substr(name.size() + 1);
}

std::optional<ReleaseStatement> Fields(const std::vector<std::string>& lines, std::string& why)
{
    static const char* const names[] = {"product_sku", "product_id", "item", "version", "size", "sha256", "signed"};
    // The first line and seven fields make 8 lines; an expiry makes 9.
    if (lines.size() != 8 && lines.size() != 9)
    {
        why = "it has " + std::to_string(lines.size()) + " lines";
        return std::nullopt;
    }
    std::string values[7];
    for (std::size_t i = 0; i < 7; ++i)
    {
        const std::optional<std::string> value = Value(lines[i + 1], names[i]);
        if (!value)
        {
            why = std::string("line ") + std::to_string(i + 2) + " is not \"" + names[i] + "\"";
            return std::nullopt;
        }
        values[i] = *value;
    }
    ReleaseStatement statement{values[0], values[1], values[2], values[3], 0, values[5], 0, std::nullopt};
    try
    {
        std::size_t used = 0;
        // stoull also takes "+5", "007" and "-1", which wraps to 18446744073709551615. These pass
        // here but are written back differently, so parse() refuses them. `used` catches a tail,
        // as in "12x".
        statement.size = std::stoull(values[4], &used);
        if (used != values[4].size())
            throw std::invalid_argument("size");
    }
    catch (const std::exception&)
    {
        why = "its size \"" + values[4] + "\" is not a whole number";
        return std::nullopt;
    }
    const std::optional<std::int64_t> signedAt = ParseStatementTime(values[6]);
    if (!signedAt)
    {
        why = "its signing time \"" + values[6] + "\" is not a time";
        return std::nullopt;
    }
    statement.signedAt = *signedAt;
    return statement;
}

// Reads `lines[8]`, so it may be called only with nine lines. A wrong name and a malformed time
// give the same message.
std::optional<std::int64_t> Expiry(const std::vector<std::string>& lines, std::string& why)
{
    const std::optional<std::string> value = Value(lines[8], "expires");
    const std::optional<std::int64_t> time = value ? ParseStatementTime(*value) : std::nullopt;
    if (!time)
        why = "line 9 is not an expiry time";
    return time;
}

} // namespace

std::string ComponentItem(const std::string& kind)
{
    return "component " + kind;
}

std::string StatementTime(std::int64_t secondsSinceEpoch)
{
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm parts{};
    if (gmtime_r(&time, &parts) == nullptr)
        throw std::invalid_argument("time out of range");
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<std::int64_t> ParseStatementTime(const std::string& text)
{
    std::tm parts{};
    int consumed = 0;
    // sscanf returns 6 even if the final "Z" does not match, as %n is not counted. `consumed` then
    // stays 0, so the test for 20 is what enforces the "Z".
    if (text.size() != 20 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &parts.tm_year, &parts.tm_mon,
                                         &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6
        || consumed != 20)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0: 2024-03 becomes 124 and 2.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm normalizes fields that are out of range, turning 31 February 2023 into 3 March 2023,
    // which the comparison below then exposes.
    const std::int64_t seconds = static_cast<std::int64_t>(timegm(&parts));
    // Only a time written the canonical way reads back (no 25:00, no 31 February).
    if (StatementTime(seconds) != text)
        return std::nullopt;
    return seconds;
}

std::string ReleaseStatement::text() const
{
    // Values are written without escaping, so a line feed inside one could forge a further field
    // line.
    for (const std::string* value : {&productSku, &productId, &item, &version})
        if (!PlainValue(*value))
            throw std::invalid_argument("a statement value holds a line break or control character");
    if ((productSku.empty() && productId.empty()) || item.empty() || version.empty())
        throw std::invalid_argument("a statement needs a product SKU or id, an item and a version");
    if (!LowerHex(sha256, 64))
        throw std::invalid_argument("a statement's SHA-256 is 64 lower-case hexadecimal digits");
    std::ostringstream out;
    out << firstLine << "\nproduct_sku " << productSku << "\nproduct_id " << productId << "\nitem " << item
        << "\nversion " << version << "\nsize " << size << "\nsha256 " << sha256 << "\nsigned "
        << StatementTime(signedAt) << "\n";
    if (expiresAt)
        out << "expires " << StatementTime(*expiresAt) << "\n";
    return out.str();
}

std::optional<ReleaseStatement> ReleaseStatement::parse(const std::string& text, std::string& why)
{
    const std::vector<std::string> lines = Lines(text);
    if (lines.empty() || lines[0] != firstLine)
    {
        why = "it is not a release statement of a known form";
        return std::nullopt;
    }
    std::optional<ReleaseStatement> statement = Fields(lines, why);
    if (statement && lines.size() == 9)
    {
        statement->expiresAt = Expiry(lines, why);
        if (!statement->expiresAt)
            return std::nullopt;
    }
    if (!statement)
        return std::nullopt;
    // text() can throw for values that Fields() let through, such as an empty version or an
    // upper-case digest; its message becomes `why`.
    try
    {
        if (statement->text() == text)
            return statement;
    }
    catch (const std::invalid_argument& refused)
    {
        why = refused.what();
        return std::nullopt;
    }
    why = "it is not written in the canonical form";
    return std::nullopt;
}

bool ReleaseStatement::operator==(const ReleaseStatement& other) const
{
    return productSku == other.productSku && productId == other.productId && item == other.item
        && version == other.version && size == other.size && sha256 == other.sha256 && signedAt == other.signedAt
        && expiresAt == other.expiresAt;
}

} // namespace Corvane::UpdateManager
