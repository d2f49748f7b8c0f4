#pragma once
// The pseudo-random numbers of the benchmarks' generators: xoshiro256** seeded through splitmix64, so that a
// seed gives the same bytes on any machine, independent of the C library.

#include <cstdint>

class BenchRandom
{
public:
    explicit BenchRandom(std::uint64_t seed)
    {
        for (std::uint64_t& word : state)
        {
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl(state[1] * 5, 7) * 9;
        const std::uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotl(state[3], 45);
        return result;
    }

    // A number in [low, high).
    std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + next() % (high - low); }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state[4];
};
