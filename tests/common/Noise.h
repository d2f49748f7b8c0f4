#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace Corvane::Testing {

// `size` bytes that do not deflate, the same for the same seed: an archive of them takes its size to download.
inline std::string Noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

} // namespace Corvane::Testing
