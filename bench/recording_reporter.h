// A console reporter that also keeps every run, for a summary after them;
// of runs with the same name (a benchmark registered once per round), the
// shortest.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace sorvel::bench {

// Keeps every run's time per iteration and counters for the summary.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto it = results.find(run.benchmark_name());
            if (it == results.end() || perIteration(run) < perIteration(it->second))
                results[run.benchmark_name()] = run;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    static double perIteration(const Run& run)
    {
        return run.real_accumulated_time / double(run.iterations);
    }

    // The run named `name`, or "<name>/..." (runs carry suffixes such as
    // "/real_time"); null if there is none.
    const Run* find(const std::string& name) const
    {
        for (const auto& [key, run] : results)
            if (key == name || key.rfind(name + "/", 0) == 0)
                return &run;
        return nullptr;
    }

    std::map<std::string, Run> results;
};

}  // namespace sorvel::bench
