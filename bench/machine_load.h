// The machine's load, printed beside a benchmark's figures: other work on
// the machine slows every figure down.
#pragma once

#include <string>

namespace sorvel::bench {

// The load averages over 1, 5 and 15 minutes ("unknown" where /proc does
// not tell).
std::string loadAverage();

}  // namespace sorvel::bench
