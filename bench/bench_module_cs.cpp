// The client's article list walk ("sau:article", host-driven streams of up
// to 999 packets through the harness) against a bare GetGreater walk of the
// record layer over the same article file, in the same run.  One iteration
// walks every article; the table after the runs gives the cost per article
// of each and their ratio.  Nothing is asserted.
//
// TALVO.DLL, TALVO.MDF and TALVO.MSG are taken from the build tree beside
// this program (../lib, ../modules), or from TALVO_DLL, TALVO_MDF and
// TALVO_MSG in the environment; build the talvo target first.
#include <host/host.h>
#include <tessera/harness.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tessera::test::ClientReply;
using tessera::test::Harness;

namespace {

constexpr int kArticles = 10000;
constexpr int kStreamLimit = 999;
constexpr unsigned kArticleLength = 8115;
constexpr int kChannel = 1;

#pragma pack(push, 1)
struct StoredArticle {
    int16_t number;
    uint16_t date, time;
    uint8_t flags, reserved;
    int16_t lifetime;
    int32_t color;
    char classKey[16], topic[40], from[30], attach[13], text[8002];
};
#pragma pack(pop)

std::unique_ptr<Harness> g_board;
HostRecordFile* g_articles = nullptr;  // the bare side's own handle on TALVOART.DAT

fs::path Beside(const char* variable, const char* relative) {
    if (const char* set = std::getenv(variable)) return set;
    return fs::canonical("/proc/self/exe").parent_path() / relative;
}

bool Setup() {
    fs::path dll = Beside("TALVO_DLL", "../lib/TALVO.DLL");
    fs::path mdf = Beside("TALVO_MDF", "../modules/TALVO.MDF");
    fs::path msg = Beside("TALVO_MSG", "../modules/TALVO.MSG");
    for (const fs::path& p : {dll, mdf, msg})
        if (!fs::exists(p)) {
            std::fprintf(stderr, "missing %s (build the talvo target, or set TALVO_DLL/TALVO_MDF/TALVO_MSG)\n",
                         p.c_str());
            return false;
        }
    g_board = std::make_unique<Harness>();
    Harness& h = *g_board;
    h.copyIn(msg, "TALVO.MSG");
    h.installModule(mdf, dll);
    h.addUser({.id = "Reader", .flags = HOST_USER_QUIET_LOGON});
    if (!h.start()) {
        std::fprintf(stderr, "the board did not start: %s\n", h.fatal().value_or("").c_str());
        return false;
    }
    g_articles = HostRecordOpen("TALVOART.DAT", kArticleLength, 0, 0);
    if (!g_articles) return false;
    HostRecordSelect(g_articles);
    for (int n = 1; n <= kArticles; ++n) {
        StoredArticle a{};
        a.number = static_cast<int16_t>(n);
        a.date = static_cast<uint16_t>(((2026 - 1980) << 9) | (12 << 5) | 20);
        a.flags = 0x08 | 0x10;  // shown to both kinds of callers
        a.lifetime = 30;
        std::strcpy(a.classKey, "(NONE)");
        std::snprintf(a.topic, sizeof a.topic, "Topic of article %d", n);
        std::strcpy(a.from, "Author");
        std::string text(200 + n % 300, 'x');
        std::memcpy(a.text, text.data(), text.size());
        if (!HostRecordInsertVar(&a, 114 + static_cast<unsigned>(text.size()))) return false;
    }
    h.clientLogon(kChannel, "Reader");
    return true;
}

// One whole walk as the client's browser makes it; the articles it listed.
int ModuleWalk() {
    std::string text = "sau:article 000000000";
    int listed = 0;
    for (;;) {
        int records = 0;
        for (const ClientReply& r : g_board->stream(kChannel, "TALVO", text, kStreamLimit)) {
            if (r.kind != ClientReply::Record) continue;
            ++records;
            text = r.name;
        }
        listed += records;
        if (records < kStreamLimit) return listed;
    }
}

// The same walk with nothing but the record layer's greater-than reads.
int BareWalk(StoredArticle& buffer) {
    int16_t key = 0;
    int read = 0;
    HostRecordSelect(g_articles);
    while (HostRecordGet(&buffer, &key, 0, HOST_GET_GREATER, 0)) {
        key = buffer.number;
        ++read;
    }
    return read;
}

void BM_ModuleWalk(benchmark::State& state) {
    ModuleWalk();  // the first walk also raises LastSeen; later ones are the steady state
    for (auto _ : state) {
        int listed = ModuleWalk();
        if (listed != kArticles) {
            state.SkipWithError("the walk did not list every article");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kArticles);
}
BENCHMARK(BM_ModuleWalk)->Unit(benchmark::kMillisecond);

void BM_BareGetGreater(benchmark::State& state) {
    auto buffer = std::make_unique<StoredArticle>();
    for (auto _ : state) {
        int read = BareWalk(*buffer);
        if (read != kArticles) {
            state.SkipWithError("the bare walk did not read every article");
            return;
        }
        benchmark::DoNotOptimize(buffer->number);
    }
    state.SetItemsProcessed(state.iterations() * kArticles);
}
BENCHMARK(BM_BareGetGreater)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                perArticle_[r.benchmark_name()] = r.GetAdjustedRealTime() * Scale(r.time_unit) / kArticles;
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio() const {
        auto module = perArticle_.find("BM_ModuleWalk"), bare = perArticle_.find("BM_BareGetGreater");
        if (module == perArticle_.end() || bare == perArticle_.end()) return;
        std::printf("\n%-36s %14s %14s %8s\n", "sau:article walk per article", "module ns", "GetGreater ns",
                    "ratio");
        std::printf("%-36s %14.0f %14.0f %7.2fx\n", "10 000 articles, streams of 999", module->second, bare->second,
                    module->second / bare->second);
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
    std::map<std::string, double> perArticle_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!Setup()) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    HostRecordClose(g_articles);
    g_board->shutdown();
    g_board.reset();
    benchmark::Shutdown();
    return 0;
}
