// Peak memory that a piece of work adds to a process, and the same for a
// call run in a fresh process of its own (sorvel_call_memory), so that
// neither the allocator's retained memory nor earlier runs colour the
// figure, and the call finds OpenCV's thread pool as a host would: a forked
// child of a process whose pool is running gets a pool of one thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sorvel::bench {

// Bytes by which the resident set's peak (VmHWM) rose above its size when
// `work` started, in this process; -1 where /proc cannot tell (not Linux).
double peakExtraBytes(const std::function<void()>& prepare, const std::function<void()>& work);

// Runs `program` with `arguments` and reads the figure it prints; -1 when
// it cannot be run or prints none.
double childFigure(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace sorvel::bench
