// What the call's fuzzers share: reading parameters from the input bytes,
// and the end of a run that broke the contract.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvel::fuzz {

using Samples = std::vector<unsigned short>;

// Reads the input front to back; past the end every value is 0.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // The next sizeof(T) bytes as a T (2, 4 or 8 bytes), little-endian.
    template <class T>
    T take()
    {
        using Bits = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                        std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                           std::uint64_t>>;
        static_assert(sizeof(T) == sizeof(Bits));
        Bits bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits |= static_cast<Bits>(Bits(byte()) << (8 * i));
        T out;
        std::memcpy(&out, &bits, sizeof out);
        return out;
    }

    std::size_t remaining() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

[[noreturn]] inline void contractBroken(const char* what)
{
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
}

// Side lengths up to 40 keep a run fast; where `primes` is set, a few go
// up to 128, so that the primes from 41 to 127 reach the Rader and
// Bluestein stages (the chirp-z path) too. Larger images made the corpus
// drift towards them and each run slow, without reaching more of the code.
inline int side(ByteReader& in, bool primes)
{
    const std::uint8_t b = in.byte();
    return b < 240 || !primes ? b % 41 : 41 + in.byte() % 88;
}

inline int gridCount(ByteReader& in)
{
    static const int table[] = {0, 1, 2, 3, 4, 8, -1, -5, INT_MAX, INT_MIN, 1000};
    const std::uint8_t b = in.byte();
    return b < sizeof table / sizeof table[0] ? table[b] : in.take<std::int16_t>();
}

inline int coordinate(ByteReader& in, int extent)
{
    switch (in.byte() % 9) {
    case 0: return 0;
    case 1: return extent;
    case 2: return extent / 2;
    case 3: return -1;
    case 4: return INT_MAX;
    case 5: return INT_MIN;
    case 6: return in.take<std::int32_t>();
    default: return in.take<std::int16_t>();
    }
}

inline double noiseToSignal(ByteReader& in)
{
    switch (in.byte() % 10) {
    case 0: return 0.0;
    case 1: return 1e-300;
    case 2: return 1e300;
    case 3: return -1.0;
    case 4: return std::numeric_limits<double>::quiet_NaN();
    case 5: return std::numeric_limits<double>::infinity();
    case 6: return -std::numeric_limits<double>::infinity();
    case 7: return in.take<double>();
    default: return 0.01;
    }
}

// `count` samples from the input, repeating what there is, or a ramp when
// nothing is left.
inline Samples samples(ByteReader& in, std::size_t count)
{
    std::vector<unsigned short> pattern;
    while (in.remaining() >= 2 && pattern.size() < count)
        pattern.push_back(in.take<std::uint16_t>());
    Samples out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = pattern.empty() ? static_cast<unsigned short>(i * 37) : pattern[i % pattern.size()];
    return out;
}

// The parameters of one call, in the order the input holds them; the
// samples follow.
struct CallParameters {
    int width = 0, height = 0;
    std::size_t count = 0;  // the samples: width x height, or off by -128 to 127
    bool countMatches = true;
    std::uint8_t backgroundMode = 0;  // 0 none, 1 of the image's count, 2 of another
    int gridCols = 0, gridRows = 0;
    std::vector<std::pair<int, int>> corners;
    double ignored = 0;  // the class's ignored value
    double noiseToSignal = 0;
};

// `primes` as for side().
inline CallParameters callParameters(ByteReader& in, bool primes)
{
    CallParameters p;
    p.width = side(in, primes);
    p.height = side(in, primes);
    const std::size_t nominal = std::size_t(p.width) * std::size_t(p.height);
    p.count = nominal;
    if (in.byte() > 200) {
        const long long delta = static_cast<std::int8_t>(in.byte());
        p.count = static_cast<std::size_t>(std::max(0LL, static_cast<long long>(nominal) + delta));
    }
    p.countMatches = p.count == nominal;
    p.backgroundMode = in.byte() % 3;
    p.gridCols = gridCount(in);
    p.gridRows = gridCount(in);
    p.corners.resize(in.byte() % 7);
    for (auto& [x, y] : p.corners) {
        x = coordinate(in, p.width);
        y = coordinate(in, p.height);
    }
    p.ignored = in.take<double>();
    p.noiseToSignal = noiseToSignal(in);
    return p;
}

}  // namespace sorvel::fuzz
