// What the client's link costs over the wire's own client, in the same run
// against the same board (the host's front door and session with the client
// test module, over loopback): one request and its reply, and a stream of
// 999 packets delivered as events against the same stream read the way
// tslink reads it (each packet handed to a callback, none kept).  The
// ratios are printed after the runs (goals: the link's request at most 1.2x
// the wire's, its stream at most 1.5x).
#include "loopback_board.hpp"

#include <link/link.hpp>

#include <QApplication>
#include <QDir>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// The size of the walk as well as the expected count: the board is told it at set-up, and the
// stream benchmarks fail when they see another number.
constexpr int kPackets = 999;
constexpr const char* kPassword = "bench password";

// One board with two callers on it: the base's client as Wire and the link as Window. Both stay
// connected for the whole program, so no logon falls into a measurement.
struct Board : loopback_board::Board {
    std::unique_ptr<hostlink::Link> link;
    QString settingsFile;

    // The order matters: the module goes in before the host starts, the accounts exist before
    // anyone logs on, the login delay is set before Serve, and the listener has its port before
    // the link's profile is written.
    Board() {
        h.installModule(CSTEST_MDF, CSTEST_SO);
        if (!h.start()) throw std::runtime_error("the board does not start");
        OpenAccounts();
        store->AddUser({.id = "Wire"}, kPassword);
        store->AddUser({.id = "Window"}, kPassword);
        settings.loginDelaySeconds = 0;
        Serve();
        LogOn("Wire", kPassword);
        // Tells the test module how many records the later "walk 0" streams are to find. It is
        // sent once, ahead of the benchmarks, through the wire's client.
        client->Request("CSTEST", "count " + std::to_string(kPackets));

        settingsFile = QString::fromStdString((h.dir() / "client.ini").string());
        link = std::make_unique<hostlink::Link>(settingsFile);
        link->WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), listener->port(), QStringLiteral("Window"), false});
        // The profile holds no password, so this is set before RegisterClientApp makes the link
        // log on.
        setenv("TSLINK_PASSWORD", kPassword, 1);
        if (!link->RegisterClientApp(QStringLiteral("CSTEST"), nullptr)) throw std::runtime_error(link->lastError().toStdString());
    }
    // A destructor body runs before the members and the base go, so the link closes while the
    // server it talks to still exists.
    ~Board() {
        if (link) link->Close();
    }
};

// A pointer, because the board needs the QApplication made in main and has to be deleted before
// that goes.
Board* g_board = nullptr;

// Sums over calls: the library may run a benchmark function several times with growing iteration
// counts, and each() then gives the mean weighted by iterations.
struct Timing {
    double seconds = 0;
    int64_t runs = 0;
    // The clock is read once for n iterations, so reading it adds next to nothing to a single
    // request.
    void Add(std::chrono::steady_clock::time_point start, int64_t n) {
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        runs += n;
    }
    // 0.5 s over 2000 runs gives 0.00025 s, printed as 250.0 us. A benchmark that was filtered out
    // has no runs and gives 0 instead of a division by zero.
    double each() const { return runs ? seconds / static_cast<double>(runs) : 0; }
};
Timing g_wireRequest, g_linkRequest, g_wireStream, g_linkStream;

void BM_RequestThroughTheWire(benchmark::State& state) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto r = g_board->client->Request("CSTEST", "echo the news");
        // Leaving here skips Add, so a run that failed puts no time into the ratio.
        if (!r.ok() || r->data != "the news") return state.SkipWithError("no reply");
    }
    g_wireRequest.Add(start, state.iterations());
}
BENCHMARK(BM_RequestThroughTheWire)->Unit(benchmark::kMicrosecond);

void BM_RequestThroughTheLink(benchmark::State& state) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (g_board->link->SendRequest(QStringLiteral("echo the news")) != QLatin1String("the news"))
            return state.SkipWithError("no reply");
    }
    g_linkRequest.Add(start, state.iterations());
}
BENCHMARK(BM_RequestThroughTheLink)->Unit(benchmark::kMicrosecond);

void BM_StreamThroughTheWire(benchmark::State& state) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int seen = 0;
        // The callback looks at a packet and keeps nothing. Packets with empty data are not
        // counted, so a stream of 999 packets with one empty would fail the check below.
        auto r = g_board->client->Stream(
            "CSTEST", "walk 0", "list", kPackets, [&](const cslink::StreamPacketMsg& p) { seen += !p.reply.data.empty(); }, false);
        if (!r.ok() || seen != kPackets) return state.SkipWithError("the stream missed packets");
    }
    g_wireStream.Add(start, state.iterations());
}
BENCHMARK(BM_StreamThroughTheWire)->Unit(benchmark::kMillisecond);

void BM_StreamAsEvents(benchmark::State& state) {
    hostlink::Link& link = *g_board->link;
    hostlink::CallBack cb(link);
    int seen = 0;
    QEventLoop loop;
    // Runs once per event. A packet event reads that packet into a small local buffer and counts
    // it if bytes came; the end event stops the loop that the benchmark is waiting in.
    QObject::connect(&cb, &hostlink::CallBack::Event, [&](const QString& text) {
        char record[32];
        if (text == QLatin1String(hostlink::kDynapakReceived)) seen += link.ReadStreamPacket(record) > 0;
        else if (text == QLatin1String(hostlink::kNoMoreDynapaks)) loop.quit();
    });
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Reset before the stream starts, since the handler outlives one iteration and would go on
        // counting from the last.
        seen = 0;
        if (!link.StartPacketStream(QStringLiteral("walk 0"), QStringLiteral("list"), kPackets, cb))
            return state.SkipWithError("the stream does not start");
        // Blocks until the end event calls quit(). The event has to arrive while this loop runs,
        // as a quit() before exec() has no effect.
        loop.exec();
        if (seen != kPackets) return state.SkipWithError("the stream missed packets");
    }
    g_linkStream.Add(start, state.iterations());
}
BENCHMARK(BM_StreamAsEvents)->Unit(benchmark::kMillisecond);

// The machine's load drifts between two runs of a benchmark; rounds that
// take turns give ratios measured under the same load, and their median
// is what is printed.
struct Ratios {
    // Link time over wire time, so 1 means equal and larger values mean the link is slower.
    double request = 0, stream = 0;
};
// Measures wire and link back to back in each round, takes the quotient per round and returns the
// median of each kind. rounds must be at least 1; an odd number gives a true middle, index 10 of
// 21.
Ratios Interleaved(int rounds) {
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); };
    hostlink::Link& link = *g_board->link;
    hostlink::CallBack cb(link);
    QEventLoop loop;
    // Packets are left unread here, to match the empty callback given to the wire's stream; the
    // end event is all that is needed.
    QObject::connect(&cb, &hostlink::CallBack::Event, [&](const QString& text) {
        if (text == QLatin1String(hostlink::kNoMoreDynapaks)) loop.quit();
    });
    std::vector<double> requests, streams;
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        // 200 requests are timed as one block, so that a single slow reply weighs little.
        for (int i = 0; i < 200; ++i) g_board->client->Request("CSTEST", "echo the news");
        double wire = seconds(t);
        t = Clock::now();
        for (int i = 0; i < 200; ++i) link.SendRequest(QStringLiteral("echo the news"));
        // If the wire took 20 ms and the link 22 ms for their 200, this round adds 1.10.
        requests.push_back(seconds(t) / wire);
        t = Clock::now();
        g_board->client->Stream("CSTEST", "walk 0", "list", kPackets, [](const cslink::StreamPacketMsg&) {}, false);
        wire = seconds(t);
        t = Clock::now();
        link.StartPacketStream(QStringLiteral("walk 0"), QStringLiteral("list"), kPackets, cb);
        loop.exec();
        streams.push_back(seconds(t) / wire);
    }
    std::sort(requests.begin(), requests.end());
    std::sort(streams.begin(), streams.end());
    return {requests[requests.size() / 2], streams[streams.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program before the board is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_board = new Board;
    benchmark::RunSpecifiedBenchmarks();
    // Needs the live board, so it comes before the delete. It runs whatever the benchmark filter
    // chose.
    Ratios taking = Interleaved(21);
    delete g_board;
    // Printed when both sides ran; a filter may have left one out, and its zero would make the
    // ratio meaningless.
    if (g_wireRequest.runs && g_linkRequest.runs)
        std::printf("one request: the wire's client %.1f us, the link %.1f us, ratio %.2fx (goal <= 1.2x)\n",
                    g_wireRequest.each() * 1e6, g_linkRequest.each() * 1e6, g_linkRequest.each() / g_wireRequest.each());
    if (g_wireStream.runs && g_linkStream.runs)
        std::printf("a %d-packet stream: read as tslink does %.2f ms, as events %.2f ms, ratio %.2fx (goal <= 1.5x)\n",
                    kPackets, g_wireStream.each() * 1e3, g_linkStream.each() * 1e3, g_linkStream.each() / g_wireStream.each());
    std::printf("taking turns, median of 21 rounds: one request %.2fx, a %d-packet stream %.2fx\n", taking.request, kPackets,
                taking.stream);
    benchmark::Shutdown();
    return 0;
}
