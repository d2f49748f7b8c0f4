/*
 * Packs a dotted version into one integer, so that versions compare as plain numbers. The text is
 * split at its dots and each of the first four pieces is converted by readPiece; one unreadable
 * piece makes the whole version 0.
 */
#include "updatemanager/src/model/ParseVersion.h"

#include <optional>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

// Unsigned 16-bit conversion: optional sign, then digits only; a leading minus wraps around.
std::optional<std::uint16_t> readPiece(const std::string& text)
{
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
    {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (; pos < text.size(); ++pos)
    {
        const char c = text[pos];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so `value` is at most 655359 here and cannot overflow.
        if (value > 65535)
            return std::nullopt;
    }
    // "-1" gives 65535; the mask turns the 65536 of "-0" into 0.
    if (negative)
        value = (65536 - value) & 0xFFFF;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::uint64_t ParseVersion(const std::string& version)
{
    std::vector<std::string> pieces(1);
    for (char c : version)
    {
        if (c == '.')
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    if (pieces.size() < 2)
        return 0;
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < 4 && i < pieces.size(); ++i)
    {
        const auto piece = readPiece(pieces[i]);
        if (!piece)
            return 0;
        // "1.2" gives 0x0001000200000000: absent parts stay 0, and a fifth piece is not even read.
        result |= static_cast<std::uint64_t>(*piece) << (48 - 16 * i);
    }
    return result;
}

} // namespace Corvane::UpdateManager
