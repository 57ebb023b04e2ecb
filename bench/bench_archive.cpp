// Listing an 800-member archive, as the installer does before it extracts
// each member: the bytes the listing reads per member (records and names
// only, against the member data the archive holds), and its time against a
// plain read of the whole archive.
#include <flow/archive.hpp>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::temp_directory_path() / ("bench-archive-" + std::to_string(getpid()));
constexpr int kMembers = 800;
constexpr size_t kMemberBytes = 4096;

// Made by Info-ZIP's zip, stored (no compression), so that the member data
// is all in the file.
const fs::path& Archive() {
    static const fs::path archive = [] {
        fs::create_directories(kDir / "m");
        std::string data(kMemberBytes, 'x');
        for (int i = 0; i < kMembers; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "M%05d.DAT", i);
            data[0] = static_cast<char>('a' + i % 26);
            std::ofstream(kDir / "m" / name, std::ios::binary) << data;
        }
        std::string command = "cd '" + (kDir / "m").string() + "' && zip -q -0 ../BIG.ZIP *.DAT";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_archive: zip failed\n");
        return kDir / "BIG.ZIP";
    }();
    return archive;
}

void BM_ReadWholeArchive(benchmark::State& state) {
    std::vector<char> block(16384);
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(Archive().c_str(), "rb");
        size_t n;
        bytes = 0;
        while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) bytes += n;
        std::fclose(f);
    }
    state.counters["bytes_per_member"] = static_cast<double>(bytes) / kMembers;
}
BENCHMARK(BM_ReadWholeArchive)->Unit(benchmark::kMicrosecond);

void BM_ListMembers(benchmark::State& state) {
    uint64_t bytes = 0;
    size_t members = 0, names = 0;
    for (auto _ : state) {
        tidings::flow::ArchiveReader reader;
        if (!reader.Open(Archive().string())) {
            state.SkipWithError("the archive does not open");
            return;
        }
        std::string error;
        members = names = 0;
        while (auto name = reader.NXTZFN(&error)) {
            ++members;
            names += name->size();
        }
        bytes = reader.bytesRead();
    }
    if (members != kMembers) state.SkipWithError("the listing missed members");
    state.counters["members"] = static_cast<double>(members);
    state.counters["bytes_per_member"] = static_cast<double>(bytes) / kMembers;
    // Each member has a local header and a central record of 46 bytes read
    // each, and its name once, besides the 64 bytes of the opening check.
    state.counters["records_and_name"] = 2 * 46.0 + static_cast<double>(names) / kMembers;
}
BENCHMARK(BM_ListMembers)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(kDir, ec);
    return 0;
}
