// Plans kept across calls: a call at the size of a recent one takes over
// its 1-D plans (their roots, and at a prime size the chirps and the
// convolution kernels, a twentieth of such a call) instead of making them
// again. A plan never changes once made, so any number of calls may share
// one. The cache holds the last kCachedPlans plans of each precision.
#pragma once

#include <memory>

#include "dft/complex_dft.h"

namespace sorvel::dft {

inline constexpr int kCachedPlans = 8;

// The plan of length n on `set`, made now or taken from the cache.
template <class T>
std::shared_ptr<const ComplexDft<T>> sharedPlan(int n, InstructionSet set = bestInstructionSet());

}  // namespace sorvel::dft
