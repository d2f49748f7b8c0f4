/*
 * Decodes UTF-8 one code point at a time, and gives up on the whole text at the first bad
 * sequence, so a caller gets no partial result.
 */
#include "updatemanager/src/scanner/WideText.h"

#include <cstdint>

namespace Corvane::UpdateManager {

std::optional<std::wstring> WideFromUtf8(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80)
        {
            length = 1;
            codePoint = lead;
        }
        else if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            codePoint = lead & 0x1Fu;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            codePoint = lead & 0x0Fu;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            codePoint = lead & 0x07u;
            minimum = 0x10000;
        }
        else
            return std::nullopt;
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // text is not indexed past it.
        if (text.size() - i < length)
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // `minimum` catches overlong forms: the bytes C0 80 decode to 0, below the 0x80 that a
        // two-byte sequence must reach.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return std::nullopt;
        // A 16-bit wchar_t needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D
        // and 0xDE00.
        if (sizeof(wchar_t) == 2 && codePoint >= 0x10000)
        {
            codePoint -= 0x10000;
            wide.push_back(static_cast<wchar_t>(0xD800 + (codePoint >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF)));
        }
        else
            wide.push_back(static_cast<wchar_t>(codePoint));
        i += length;
    }
    return wide;
}

} // namespace Corvane::UpdateManager
