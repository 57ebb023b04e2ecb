// A console reporter that also keeps each benchmark's time, so that a
// program can print ratios against its baseline after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            double nanoseconds = r.GetAdjustedRealTime() * Scale(r.time_unit);
            nanoseconds_[r.benchmark_name()] = nanoseconds;
            byFunction_[r.run_name.function_name] = nanoseconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time per iteration of a run, by its whole name ("BM_X/100") or by
    // its function's name alone ("BM_X", the last run of it); 0 when it did
    // not run.
    double Nanoseconds(const std::string& name) const {
        if (auto x = nanoseconds_.find(name); x != nanoseconds_.end()) return x->second;
        auto y = byFunction_.find(name);
        return y != byFunction_.end() ? y->second : 0.0;
    }
    // a's time over b's; 0 when either did not run.
    double Ratio(const std::string& a, const std::string& b) const {
        double x = Nanoseconds(a), y = Nanoseconds(b);
        return x > 0 && y > 0 ? x / y : 0.0;
    }

private:
    static double Scale(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1;
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            default: return 1e9;
        }
    }
    std::map<std::string, double> nanoseconds_, byFunction_;
};
