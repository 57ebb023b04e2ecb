// The text-block merge: merging a 4799-option, four-language text block
// (installed and shipped copies of the same shape) against a plain copy of
// the shipped file (goal: the merge at most 5x the copy); and the merge's
// peak heap for a file and for one with texts ten times as long.
#include <flow/text_merge.hpp>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "counting_heap.hpp"
#include "run_times.hpp"

namespace {

namespace fs = std::filesystem;

// The process id keeps two runs at the same time out of each other's files; main removes the
// directory at the end.
const fs::path kDir = fs::temp_directory_path() / ("bench-merge-" + std::to_string(getpid()));
constexpr int kOptions = 4799;  // the most a text block may hold

// Writes a text block and returns its path. Calls with different tags give the same options with
// different texts, so installed and shipped copies match in shape but not in wording.
fs::path MakeBlock(const std::string& name, const std::string& tag, int textScale) {
    fs::create_directories(kDir);
    fs::path path = kDir / name;
    std::ofstream out(path, std::ios::binary);
    out << "LANGUAGE {English/ANSI},{Deutsch/ANSI},{Francais/ANSI},{English/RIP}\r\n\r\n";
    std::string filler;
    // The scale repeats the filler alone. Option names, comments and numbers stay as they are, so
    // a scale of 10 makes the file less than ten times as large, and main prints the real factor.
    for (int i = 0; i < textScale; ++i) filler += " A line of " + tag + " text.";
    // Starts at 1: OPT1 to OPT4798 and the LANGUAGE entry above make 4799.
    for (int i = 1; i < kOptions; ++i) {
        out << "Option " << i << ", a line of comment.\r\n";
        // The ~} and ~~ pairs put escaped characters into the texts, so handling them is part of
        // what is timed.
        out << "OPT" << i << " {English " << i << filler << "\r\nsecond line ~} brace}"
            << ",{Deutsch " << i << filler << "},{Francais ~~ " << i << filler << "},{RIP " << i << filler
            << "} T text\r\n\r\n";
    }
    // The stream closes as the function returns, so the caller finds a complete file.
    return path;
}

struct Files {
    fs::path installed, shipped, output;
};
// Builds both inputs on the first call and keeps them. The benchmarks call it ahead of their
// loops, so writing the inputs is not timed.
const Files& Block() {
    static const Files f{MakeBlock("TALVO.TTT", "installed", 1), MakeBlock("nmsg1.new", "shipped", 1),
                         kDir / "TALVO.MSG"};
    return f;
}

// The baseline: the shipped file in 16 KiB blocks, with opening and closing inside the time. It
// writes to the same output path as the merge.
void BM_PlainCopy(benchmark::State& state) {
    const Files& f = Block();
    std::vector<char> block(16384);
    for (auto _ : state) {
        std::FILE* in = std::fopen(f.shipped.c_str(), "rb");
        std::FILE* out = std::fopen(f.output.c_str(), "wb");
        size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) std::fwrite(block.data(), 1, n, out);
        std::fclose(in);
        std::fclose(out);
    }
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
    const Files& f = Block();
    std::string message;
    for (auto _ : state) {
        if (tidings::flow::ll_merge1({f.installed, f.shipped, f.output}, "", &message) != 0) {
            // A non-zero result ends the benchmark with the merge's own message, so no time is
            // reported for a failed merge.
            state.SkipWithError(message.c_str());
            break;
        }
    }
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

// Runs one merge under PeakHeap, writing to a separate output file. The result is checked after
// the measurement, so printing a failure stays out of the peak.
long PeakMergeHeap(const fs::path& installed, const fs::path& shipped) {
    std::string message;
    int result = 0;
    long peak = PeakHeap([&] { result = tidings::flow::ll_merge1({installed, shipped, kDir / "PEAK.MSG"}, "", &message); });
    if (result != 0) std::fprintf(stderr, "merge failed: %s\n", message.c_str());
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmerge / plain copy, %d options, 4 languages: %.2f x (goal at most 5 x)\n", kOptions,
                reporter.Ratio("BM_Merge", "BM_PlainCopy"));
    // The four inputs are made before either peak is taken, so building them does not count as
    // merge heap.
    const Files& f = Block();
    fs::path bigInstalled = MakeBlock("BIG.TTT", "installed", 10), bigShipped = MakeBlock("BIG.NEW", "shipped", 10);
    long small = PeakMergeHeap(f.installed, f.shipped), big = PeakMergeHeap(bigInstalled, bigShipped);
    // Heap growth is printed beside file growth: equal peaks would show 1.00 x, while a merge
    // holding whole files in memory would grow roughly as the file does.
    std::printf("merge peak heap: %ld bytes for %ju bytes, %ld bytes for %ju bytes (%.2f x for %.1f x the file)\n",
                small, static_cast<uintmax_t>(fs::file_size(f.shipped)), big,
                static_cast<uintmax_t>(fs::file_size(bigShipped)), small ? double(big) / small : 0.0,
                double(fs::file_size(bigShipped)) / double(fs::file_size(f.shipped)));
    // With an error code, a failed removal does not throw and the program still ends with 0.
    std::error_code ec;
    fs::remove_all(kDir, ec);
    return 0;
}
