// The radix passes on OpenCV's 128-bit universal intrinsics (SSE2 on
// x86-64, every such CPU has it): a Lanes element in two halves.
#include <opencv2/core/hal/intrin.hpp>

#include "dft/kernel_table.h"

#define SORVEL_KERNEL_ISA sse2

namespace sorvel::dft::sse2 {

using V = cv::v_float64x2;
constexpr int kParts = 2;

inline V setAll(double v) { return cv::v_setall_f64(v); }
inline V zero() { return cv::v_setzero_f64(); }

// Two lanes of complex values: those in `lo` (P == 0) or `hi` (P == 1) of
// a Lanes element.
struct Pair {
    V re, im;
};

template <int P>
inline Pair load(const Lanes& a)
{
    return P == 0 ? Pair{a.re.lo, a.im.lo} : Pair{a.re.hi, a.im.hi};
}

template <int P>
inline void store(Lanes& a, const Pair& v)
{
    if (P == 0) {
        a.re.lo = v.re;
        a.im.lo = v.im;
    } else {
        a.re.hi = v.re;
        a.im.hi = v.im;
    }
}

}  // namespace sorvel::dft::sse2

#include "dft/kernels.h"
