#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace Corvane::Testing {

// `size` pseudo-random bytes, the same for the same seed on every machine (the raw output of mt19937_64,
// which the C++ standard fixes, little end first).
inline std::string RandomBytes(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8)
    {
        std::uint64_t value = generator();
        for (std::size_t j = i; j < size && j < i + 8; ++j, value >>= 8)
            bytes[j] = static_cast<char>(value & 0xFF);
    }
    return bytes;
}

} // namespace Corvane::Testing
