// Reproducible noise for the decoders' tests: the same bytes for a seed on
// every machine (std::mt19937 is fully specified).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (uint8_t &x : b)
        x = (uint8_t)rng();
    return b;
}
