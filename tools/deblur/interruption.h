// SIGINT and SIGTERM (on Windows: Ctrl+C, Ctrl+Break and closing the
// console) end the tool cleanly: its temporary files are removed, a
// closing line tells what was done, and the exit code says which signal
// it was (130 for SIGINT or Ctrl+C, 143 for the others), as a shell would
// report a process ended by it.
#pragma once

#include <functional>
#include <string>

namespace sorvel::tool {

// The line to print when interrupted, for the signal's name ("SIGINT").
using InterruptionSummary = std::function<std::string(const std::string& signalName)>;

// Starts watching. On POSIX the two signals are blocked in every thread
// and taken by a thread of their own, so call this in main before any
// other thread starts.
void watchForInterruption();

// While it lives, an interruption prints `summary`'s line instead of the
// plain one. Not nested.
class InterruptionSummaryScope {
public:
    explicit InterruptionSummaryScope(InterruptionSummary summary);
    ~InterruptionSummaryScope();
    InterruptionSummaryScope(const InterruptionSummaryScope&) = delete;
    InterruptionSummaryScope& operator=(const InterruptionSummaryScope&) = delete;
};

}  // namespace sorvel::tool
