// The list walk of 10 000 records over a real loopback socket: the host
// driving the stream (each record's name is the next request, up to 999 a
// stream) against one request per record, each waiting for its reply, in
// the same run.  The host side is the board's front door, its client/server
// port and session with the client test module; the ratio is printed after the runs.
#include <tessera/accounts.hpp>
#include "client_listener.hpp"
#include <tessera/harness.hpp>

#include <cslink/client.hpp>

#include <asio.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace {

constexpr int kRecords = 10000;

struct Board {
    tessera::test::Harness h;
    std::unique_ptr<tessera::AccountStore> store;
    tessera::BoardSettings settings;
    asio::io_context io;
    std::unique_ptr<tessera::server::FrontDoor> door;
    std::unique_ptr<tessera::server::ClientListener> listener;
    std::thread loop;
    std::unique_ptr<cslink::Client> client;

    Board() {
        h.installModule(CSTEST_MDF, CSTEST_SO);
        if (!h.start()) throw std::runtime_error("the board does not start");
        std::string error;
        store = std::move(*tessera::AccountStore::Open(h.dir() / tessera::kAccountStoreName));
        store->AddUser({.id = "Bench"}, "bench password");
        settings.clientPort = 0;
        settings.clientAddress = "127.0.0.1";
        door = std::make_unique<tessera::server::FrontDoor>(io, settings, *store);
        listener = std::make_unique<tessera::server::ClientListener>(*door);
        if (!listener->Start(&error)) throw std::runtime_error(error);
        loop = std::thread([this] {
            auto work = asio::make_work_guard(io);
            io.run();
        });
        auto connected = cslink::Client::Connect("127.0.0.1", listener->port());
        if (!connected) throw std::runtime_error(connected.status().message());
        client = std::move(*connected);
        std::string password = "bench password";
        if (base::Status in = client->Login("Bench", password); !in.ok()) throw std::runtime_error(in.message());
        client->Request("CSTEST", "count " + std::to_string(kRecords));
    }
    ~Board() {
        client->Bye();
        client.reset();
        std::promise<void> done;
        asio::post(io, [&] {
            door->Shutdown();
            done.set_value();
        });
        done.get_future().wait();
        io.stop();
        loop.join();
        listener.reset();
        door.reset();
    }
};

Board* g_board = nullptr;
double g_streamSeconds = 0, g_requestSeconds = 0;
int64_t g_streamWalks = 0, g_requestWalks = 0;

void BM_WalkHostDriven(benchmark::State& state) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string next = "walk 0";
        int seen = 0;
        for (;;) {
            auto r = g_board->client->Stream("CSTEST", next, "list", cslink::kMaxStreamPackets, {}, true);
            if (!r.ok()) {
                state.SkipWithError(r.status().message().c_str());
                return;
            }
            seen += static_cast<int>(r->packets.size());
            if (r->end.reason != cslink::StreamEndReason::Limit) break;
            next = r->packets.back().reply.name;
        }
        if (seen != kRecords) state.SkipWithError("the walk missed records");
        g_streamSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++g_streamWalks;
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WalkHostDriven)->Unit(benchmark::kMillisecond);

void BM_WalkOneRequestEach(benchmark::State& state) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string next = "walk 0";
        int seen = 0;
        for (;;) {
            auto r = g_board->client->Request("CSTEST", next);
            if (!r.ok()) {
                state.SkipWithError(r.status().message().c_str());
                return;
            }
            if (r->kind != cslink::ReplyKind::Record) break;
            ++seen;
            next = r->name;
        }
        if (seen != kRecords) state.SkipWithError("the walk missed records");
        g_requestSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++g_requestWalks;
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WalkOneRequestEach)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_board = new Board;
    benchmark::RunSpecifiedBenchmarks();
    delete g_board;
    if (g_streamWalks && g_requestWalks) {
        double stream = kRecords / (g_streamSeconds / static_cast<double>(g_streamWalks));
        double each = kRecords / (g_requestSeconds / static_cast<double>(g_requestWalks));
        std::printf("list walk of %d records over loopback: host-driven %.0f records/s, one request each %.0f records/s, "
                    "ratio %.1fx\n",
                    kRecords, stream, each, stream / each);
    }
    benchmark::Shutdown();
    return 0;
}
