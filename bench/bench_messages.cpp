// Message files: a message lookup (one positioned read after the table
// look-up and fallback) against a raw pread of the same bytes; walking a
// 4800-option, two-language text block with the parser against reading the
// same file in 16 KiB blocks; and the parser's peak heap for two file sizes.
// The ratios are reported only: no goal is set for them.
#include <textblock/msg_source.hpp>
#include <textblock/languages.hpp>
#include <textblock/mcv.hpp>
#include <textblock/message_compiler.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>

#include "counting_heap.hpp"
#include "run_times.hpp"

namespace {

namespace fs = std::filesystem;

}  // namespace

namespace {

const fs::path kDir = fs::temp_directory_path() / ("bench-messages-" + std::to_string(getpid()));

// Writes a two-language source with the given number of options, OPT0 upwards. The text per option
// is fixed apart from its number, so the size follows the count almost in proportion.
fs::path MakeSource(const std::string& name, int options) {
    fs::create_directories(kDir);
    fs::path path = kDir / name;
    std::ofstream out(path, std::ios::binary);
    out << "LANGUAGE {English/ANSI},{Deutsch/ANSI}\r\n\r\n";
    for (int i = 0; i < options; ++i) {
        out << "Option " << i << " of the benchmark, a line of comment.\r\n";
        // Each option has a line break, an escaped brace and a doubled tilde in its texts, so the
        // parser and compiler meet more than plain characters.
        out << "OPT" << i << " {This is the English text of option " << i
            << ", long enough to look like a real one.\r\nIt has a second line with a ~} brace.}"
            << ",{Der deutsche Text der Option " << i << "~~ mit Tilde.} T a text\r\n\r\n";
    }
    return path;
}

// Compiles one source and opens the result twice, as a message file and as a bare descriptor, so
// that both lookup benchmarks read the same bytes. A failure aborts, as there would be nothing to
// compare.
struct LookupFixture {
    fs::path mcv;
    // Lists the source's languages in the same order. It is declared before file and so destroyed
    // after it, which keeps the address given to Open valid for as long as file exists.
    tidings::LanguageTable board{{{"English/ANSI"}, {"Deutsch/ANSI"}}};
    std::unique_ptr<tidings::mcv::File> file;
    int fd = -1;
    LookupFixture() {
        fs::path source = MakeSource("LOOKUP.MSG", 4800);
        mcv = kDir / "LOOKUP.MCV";
        if (!tidings::compiler::Compile(source, mcv).ok()) std::abort();
        auto opened = tidings::mcv::File::Open(mcv, "LOOKUP.MCV", &board);
        if (!opened.ok()) std::abort();
        file = std::move(opened.value());
        fd = ::open(mcv.c_str(), O_RDONLY);
    }
};
// Built on the first call, ahead of the timed loops, and shared by the two benchmarks.
LookupFixture& Lookup() {
    static LookupFixture f;
    return f;
}

void BM_RawPread(benchmark::State& state) {
    auto& f = Lookup();
    // Has to hold the longest text that locate() reports; the texts MakeSource writes are below
    // 200 bytes.
    std::string buffer(4096, '\0');
    int m = 0;
    // The same bytes the lookup reads, located once beforehand.
    std::vector<tidings::mcv::File::Location> at;
    // Finding the positions ahead of the loop leaves just the system call in the baseline, so the
    // ratio shows what the table look-up adds.
    for (int i = 0; i < f.file->messageCount(); ++i) at.push_back(f.file->locate(i, 1));
    for (auto _ : state) {
        auto& l = at[static_cast<size_t>(m)];
        benchmark::DoNotOptimize(pread(f.fd, buffer.data(), l.size, l.offset));
        // Steps of 7 avoid reading neighbours in turn. With 4800 messages the walk goes 0, 7, up
        // to 4795, then 2, and meets each message before repeating, as 7 does not divide 4800. The
        // lookup benchmark takes the same order.
        m = (m + 7) % f.file->messageCount();
    }
}
BENCHMARK(BM_RawPread);

void BM_MessageLookup(benchmark::State& state) {
    auto& f = Lookup();
    // Lives outside the loop, so its storage can be reused from one lookup to the next.
    std::string out;
    int m = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.file->read(m, 1, out).ok());
        benchmark::DoNotOptimize(out.data());
        m = (m + 7) % f.file->messageCount();
    }
}
BENCHMARK(BM_MessageLookup);

// A file of its own, written once. Both users call this inside their timed loops, but just the
// first call pays for the writing.
const fs::path& ParseSource() {
    static const fs::path p = MakeSource("PARSE.MSG", 4800);
    return p;
}

void BM_ReadBlocks16K(benchmark::State& state) {
    std::vector<char> block(16384);
    for (auto _ : state) {
        std::FILE* f = std::fopen(ParseSource().c_str(), "rb");
        size_t total = 0, n;
        while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) total += n;
        std::fclose(f);
        // Uses the total, so the compiler cannot drop the counting as dead work.
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadBlocks16K)->Unit(benchmark::kMillisecond);

// Walks the file from first option to last and returns their number. The parser gets its buffer
// size, then the open file, before the first nextOption; the file stays owned by this function,
// which closes it after the walk.
long ParseFile(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    tidings::msgsrc::Parser parser;
    // The same 16 KiB as the blocks of the plain read it is compared with.
    parser.prepare(16384);
    parser.setFile(f);
    long options = 0;
    while (parser.nextOption()) {
        // Called for each option so that the part after its texts is in the measured walk too.
        parser.trailing(parser.versions());
        ++options;
    }
    std::fclose(f);
    return options;
}

void BM_ParseMsg(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ParseFile(ParseSource()));
}
BENCHMARK(BM_ParseMsg)->Unit(benchmark::kMillisecond);

// The parser is created inside ParseFile, so its buffers are allocated, and counted, within the
// measurement.
long PeakParseHeap(const fs::path& path) {
    return PeakHeap([&] { ParseFile(path); });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Collects the times as the benchmarks run; the ratios below can be formed once all of them
    // are done.
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) { return reporter.Ratio(a, b); };
    std::printf("\nmessage lookup / raw pread:            %.2f x\n",
                ratio("BM_MessageLookup", "BM_RawPread"));
    std::printf("parse 4800 options / 16 KiB reads:     %.2f x\n", ratio("BM_ParseMsg", "BM_ReadBlocks16K"));
    // Ten times the options gives slightly more than ten times the bytes, since the numbers grow
    // to five digits. A parser working from a fixed buffer would show about the same peak for
    // both.
    fs::path small = MakeSource("SMALL.MSG", 4800), large = MakeSource("LARGE.MSG", 48000);
    long smallHeap = PeakParseHeap(small), largeHeap = PeakParseHeap(large);
    // The heap ratio is guarded against a zero peak for the small file, which would otherwise be
    // the divisor.
    std::printf("parser peak heap: %ld bytes for %ju bytes of source, %ld bytes for %ju bytes (%.2f x for %.1f x the file)\n",
                smallHeap, static_cast<uintmax_t>(fs::file_size(small)), largeHeap,
                static_cast<uintmax_t>(fs::file_size(large)), smallHeap ? double(largeHeap) / smallHeap : 0.0,
                double(fs::file_size(large)) / double(fs::file_size(small)));
    std::error_code ec;
    fs::remove_all(kDir, ec);
    return 0;
}
