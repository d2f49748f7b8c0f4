#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace Corvane::UpdateManager {

// Texts the program carries hidden: each is stored enciphered under the 19-character date-and-time stamp
// of the build of the source unit that holds it (__DATE__ followed by __TIME__, e.g. "Dec 15 202601:39:46").
//
// The keystream is the RC4 one with a single difference: the index of the first output byte is 0, not 1.
// Enciphering and deciphering are the same operation.
namespace TextCipher {

constexpr std::size_t KeyLength = 19;

// XORs `length` bytes of `in` with the keystream of `key` into `out` (which may equal `in`).
constexpr void apply(const char* in, std::size_t length, const char* key, char* out)
{
    std::array<std::uint8_t, 256> s{};
    for (std::size_t i = 0; i < 256; ++i)
        s[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < 256; ++i)
    {
        j = static_cast<std::uint8_t>(j + s[i] + static_cast<std::uint8_t>(key[i % KeyLength]));
        const std::uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    j = 0;
    for (std::size_t n = 0; n < length; ++n)
    {
        const std::uint8_t i = static_cast<std::uint8_t>(n % 256);
        j = static_cast<std::uint8_t>(j + s[i]);
        const std::uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        const std::uint8_t k = s[static_cast<std::uint8_t>(s[i] + s[j])];
        out[n] = static_cast<char>(static_cast<std::uint8_t>(in[n]) ^ k);
    }
}

// A text enciphered at compile time; only these bytes reach the program's image.
template <std::size_t N>
struct Enciphered
{
    std::array<char, N> bytes{};
    static constexpr std::size_t size() { return N; }
};

// Enciphers a string literal (without its terminating NUL) under `key` during compilation when used to
// initialise a constexpr variable.
template <std::size_t N>
constexpr Enciphered<N - 1> encipher(const char (&text)[N], const char (&key)[KeyLength + 1])
{
    Enciphered<N - 1> result{};
    apply(text, N - 1, key, result.bytes.data());
    return result;
}

// Deciphers `length` stored bytes under `key`.
std::string decipher(const char* bytes, std::size_t length, const char* key);

template <std::size_t N>
std::string decipher(const Enciphered<N>& text, const char (&key)[KeyLength + 1])
{
    return decipher(text.bytes.data(), N, key);
}

// A hidden text that is deciphered only when it is written to a stream: a log line that is not written
// never deciphers its texts.
template <std::size_t N>
struct DecipheredOnOutput
{
    const Enciphered<N>& text;
    const char (&key)[KeyLength + 1];
};

template <std::size_t N>
std::ostream& operator<<(std::ostream& out, const DecipheredOnOutput<N>& hidden)
{
    return out << decipher(hidden.text, hidden.key);
}

} // namespace TextCipher

} // namespace Corvane::UpdateManager
