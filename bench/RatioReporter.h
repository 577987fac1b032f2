#pragma once

// The console reporter of the Google Benchmark programs that compare one implementation with
// another: it keeps each run's CPU time per iteration and prints the ratio of two runs by name
// after the table. Used on the benchmark's thread only.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) { }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints a's time over b's (nothing when either did not run); with a limit, marks a ratio
    // above it.
    void printRatio(const char* label, const std::string& a, const std::string& b, double limit = 0) const
    {
        auto ia = m_times.find(a);
        auto ib = m_times.find(b);
        if (ia == m_times.end() || ib == m_times.end() || ib->second <= 0)
            return;
        const double ratio = ia->second / ib->second;
        printf("%-44s %6.2f x%s\n", label, ratio, limit > 0 && ratio > limit ? "   above the target" : "");
    }

private:
    std::map<std::string, double> m_times;
};
