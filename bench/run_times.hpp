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
            if (!r.error_occurred) nanoseconds_[r.benchmark_name()] = r.GetAdjustedRealTime() * Scale(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // a's time over b's; 0 when either did not run.
    double Ratio(const std::string& a, const std::string& b) const {
        auto x = nanoseconds_.find(a), y = nanoseconds_.find(b);
        return x != nanoseconds_.end() && y != nanoseconds_.end() && y->second > 0 ? x->second / y->second : 0.0;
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
    std::map<std::string, double> nanoseconds_;
};
