// Random streams drawn from a seed. cv::RNG's first draws follow its state
// closely (seeds 1, 4, 7, ... would all start alike), so the seed and the
// stream's number are mixed first (splitmix64's finaliser).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace sorvel::scene {

inline cv::RNG seededRng(std::uint64_t seed, std::uint64_t stream)
{
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ULL + stream * 0xD1B54A32D192ED03ULL + 0x632BE59BD9B4E019ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return cv::RNG(z ? z : 1);
}

}  // namespace sorvel::scene
