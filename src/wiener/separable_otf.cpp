/*
 * Computes the transfer function of a sum of separable terms as 1-D factors. psfOtf checks the
 * size and asks one cache, shared by all threads under a mutex; on a miss, placedOtf collects the
 * terms' profiles and placedDfts transforms them in batches, one profile per vector lane.
 * separableOtf takes the same path for a single term, without the cache.
 */
#include "wiener/separable_otf.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "dft/plan_cache.h"
#include "wiener/psf_placement.h"

namespace sorvel::wiener {

namespace {

using Profiles = std::vector<const std::vector<double>*>;

// Bins [0, count) of the length-n DFTs of `profiles`, each placed at
// (t + offset) mod n, in double: up to a transform's lanes at once.
std::vector<std::vector<std::complex<double>>> placedDfts(const Profiles& profiles, int offset,
                                                          int n, int count)
{
    const auto plan = dft::sharedPlan<double>(n);
    const int* positions = plan->positions().data();
    constexpr int lanes = dft::kLanes<double>;
    std::vector<std::vector<std::complex<double>>> out(profiles.size());
    std::vector<dft::Lanes<double>> buffer(plan->bufferLength());
    for (std::size_t first = 0; first < profiles.size(); first += lanes) {
        // The previous batch's spectrum is still in the buffer; the elements no profile reaches
        // and all imaginary parts must be 0 for this one.
        std::fill(buffer.begin(), buffer.begin() + n, dft::Lanes<double>{});
        const std::size_t last = std::min(profiles.size(), first + lanes);
        for (std::size_t p = first; p < last; ++p) {
            const std::vector<double>& profile = *profiles[p];
            // Positions wrap past the end: a profile of 3 in n = 8 with offset 7 goes to 7, 0 and
            // 1.
            for (std::size_t t = 0; t < profile.size(); ++t)
                buffer[(static_cast<std::int64_t>(t) + offset) % n].re[p - first] = profile[t];
        }
        plan->forwardToDigitOrder(buffer.data());
        for (std::size_t p = first; p < last; ++p) {
            out[p].resize(count);
            for (int f = 0; f < count; ++f) {
                // The transform leaves its bins in digit order; positions gives the place of
                // frequency f.
                const dft::Lanes<double>& bin = buffer[positions[f]];
                out[p][f] = {bin.re[p - first], bin.im[p - first]};
            }
        }
    }
    return out;
}

// The factors of amplitude down(i) across(j) for each term, PSF element
// (0, 0) going to `offset`.
std::vector<SeparableOtf> placedOtf(const std::vector<psf::SeparableTerm>& terms,
                                    cv::Point offset, cv::Size size)
{
    Profiles down, across;
    for (const psf::SeparableTerm& t : terms) {
        down.push_back(&t.down);
        across.push_back(&t.across);
    }
    // The PSF is real, so H(-u, -v) is the conjugate of H(u, v): half the column frequencies are
    // enough, provided every row frequency is there.
    std::vector<std::vector<std::complex<double>>> x =
        placedDfts(across, offset.x, size.width, size.width / 2 + 1);
    std::vector<std::vector<std::complex<double>>> y =
        placedDfts(down, offset.y, size.height, size.height);
    std::vector<SeparableOtf> otf(terms.size());
    for (std::size_t t = 0; t < terms.size(); ++t) {
        otf[t].x = std::move(x[t]);
        otf[t].y = std::move(y[t]);
        // The amplitude goes into one factor only, or the product of x and y would carry it twice.
        for (std::complex<double>& v : otf[t].y)
            v *= terms[t].amplitude;
    }
    return otf;
}

bool sameTerms(const std::vector<psf::SeparableTerm>& a, const std::vector<psf::SeparableTerm>& b)
{
    // The four-iterator form also compares the lengths. Values must match exactly, so a profile
    // differing in its last bit is a miss.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& s, const auto& t) {
        return s.amplitude == t.amplitude && s.down == t.down && s.across == t.across;
    });
}

// The transfer functions of the last few calls: a call of the same size
// and PSF takes a copy instead of its transforms.
class OtfCache {
public:
    std::vector<SeparableOtf> get(const psf::SeparablePsf& psf, cv::Size size)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const Entry& e : entries_)
                if (e.size == size && sameTerms(e.terms, psf.terms))
                    return e.otf;
        }
        // Computed without the lock, so that other calls do not wait for the transforms; two
        // threads missing the same key at once both compute and store it.
        std::vector<SeparableOtf> otf = placedOtf(psf.terms, psfPlacement(psf.size(), size), size);
        const std::lock_guard<std::mutex> lock(mutex_);
        // Entries stand in order of insertion and a hit does not move them, so the one dropped is
        // the oldest stored, not the least recently used.
        if (entries_.size() == kEntries)
            entries_.erase(entries_.begin());
        entries_.push_back({size, psf.terms, otf});
        return otf;
    }

private:
    static constexpr std::size_t kEntries = 4;
    struct Entry {
        cv::Size size;
        std::vector<psf::SeparableTerm> terms;
        std::vector<SeparableOtf> otf;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace

SeparableOtf separableOtf(const std::vector<double>& profile, double amplitude, cv::Size size)
{
    const int n = static_cast<int>(profile.size());
    // psfPlacement needs a PSF that fits and a non-empty size; n >= 1 ensures the latter.
    CV_Assert(n >= 1 && n <= size.width && n <= size.height);
    const psf::SeparableTerm term{amplitude, profile, profile};
    return placedOtf({term}, psfPlacement(cv::Size(n, n), size), size)[0];
}

std::vector<SeparableOtf> psfOtf(const psf::SeparablePsf& psf, cv::Size size)
{
    const cv::Size side = psf.size();
    CV_Assert(side.width >= 1 && side.height >= 1 && side.width <= size.width &&
              side.height <= size.height);
    static OtfCache cache;
    return cache.get(psf, size);
}

}  // namespace sorvel::wiener
