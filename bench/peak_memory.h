// Peak memory that a piece of work adds to the process, measured in a forked
// child so that neither the allocator's retained memory nor earlier runs
// colour the figure.
#pragma once

#include <functional>

namespace sorvel::bench {

// Bytes by which the resident set's peak (VmHWM) rose above its size when
// `work` started; -1 where /proc cannot tell (not Linux).
double peakExtraBytes(const std::function<void()>& prepare, const std::function<void()>& work);

}  // namespace sorvel::bench
