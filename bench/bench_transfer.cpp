// Terminal file transfers on loopback: a real `tessera` with the TermTest
// module, one telnet caller, a 200 kB upload and download by ZMODEM and by
// XMODEM-1K (through lrzsz, as a caller's terminal program runs them), with
// the caller's socket with and without Nagle's algorithm.  Reported: the
// seconds of each transfer and the ratio of XMODEM-1K to ZMODEM.  XMODEM
// waits for an acknowledgement after every 1 kB block, so any wait in the
// path between the two programs shows in it 200 times.
//
// Needs the build's bin/tessera and lib/TERMTEST.DLL beside this program's
// folder, and the host's texts (found from this source's place, or
// TESSERA_PRIME_MSG); sz, rz, sx and rx on PATH.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tessera_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tessera::test::TelnetClient;

constexpr size_t kSize = 200 * 1024;  // a whole number of XMODEM-1K blocks

// Seconds of one transfer, from the protocol answer to the host's text after
// it; negative when it failed.
double Transfer(TelnetClient& c, const fs::path& callerDir, bool upload, bool xmodem, bool late) {
    c.Line(upload ? "put UP.BIN" : "get DATA.BIN");
    if (c.Until("? ").empty()) return -1;
    c.Line(xmodem ? "x" : "z");
    if (c.Until("now.\r\n").empty()) return -1;
    // A terminal program started by hand begins after the board's first
    // protocol bytes have reached the screen.
    if (late) c.Collect(0.3);
    size_t mark = c.raw().size();
    std::vector<std::string> argv;
    if (upload) argv = xmodem ? std::vector<std::string>{"sx", "-k", "-b", "-q", "up.bin"}
                              : std::vector<std::string>{"sz", "-b", "-q", "up.bin"};
    else argv = xmodem ? std::vector<std::string>{"rx", "-b", "-c", "-q", "down.bin"}
                       : std::vector<std::string>{"rz", "-b", "-q", "-y"};
    auto start = Clock::now();
    int status = c.Run(argv, callerDir.string(), 120);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (c.RawSince(mark, upload ? "upload over." : "download over.", 30).empty() || status != 0) return -1;
    fs::remove(callerDir / "down.bin");
    fs::remove(callerDir / "DATA.BIN");
    return seconds;
}

void BM_TerminalTransfers(benchmark::State& state) {
    bool noDelay = state.range(0) != 0;
    tessera_process::FindTessera();
    for (auto _ : state) {
        tessera::test::BoardProcess board("LoginDelay=0\n");
        tessera_process::InstallTermTest(board);
        std::string data(kSize, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 7));
        board.Write("DATA.BIN", data);
        if (board.Command({"user", "add", "Bench", "--password-stdin"}, "bench-pass-1\n").status != 0 ||
            !board.Start("bench-sysop-1")) {
            state.SkipWithError("the board did not start");
            return;
        }
        fs::path callerDir = board.dir() / "caller";
        fs::create_directories(callerDir);
        std::ofstream(callerDir / "up.bin", std::ios::binary) << data;
        TelnetClient c;
        if (!c.Connect(board.port(), 80, 24, noDelay) || c.Until("User-ID: ").empty()) {
            state.SkipWithError("no connection");
            return;
        }
        c.Line("Bench");
        c.Until("Password: ");
        c.Line("bench-pass-1");
        c.Until("Your choice");
        c.Line("TermTest");
        if (c.Until("TermTest ready.").empty()) {
            state.SkipWithError("not in TermTest");
            return;
        }
        bool late = state.range(1) != 0;
        double zUp = Transfer(c, callerDir, true, false, late), xUp = Transfer(c, callerDir, true, true, late);
        double zDown = Transfer(c, callerDir, false, false, late), xDown = Transfer(c, callerDir, false, true, late);
        if (zUp < 0 || xUp < 0 || zDown < 0 || xDown < 0) {
            state.SkipWithError("a transfer failed");
            return;
        }
        state.counters["zmodem_up_s"] = zUp;
        state.counters["xmodem1k_up_s"] = xUp;
        state.counters["zmodem_down_s"] = zDown;
        state.counters["xmodem1k_down_s"] = xDown;
        state.counters["xmodem_to_zmodem_up"] = xUp / std::max(zUp, 1e-3);
        state.counters["xmodem_to_zmodem_down"] = xDown / std::max(zDown, 1e-3);
    }
}
// First argument 1: the caller's socket has TCP_NODELAY; 0: Nagle's
// algorithm on his side.  Second 1: his program starts only after the
// board's first protocol bytes were shown as text, as one started by hand.
BENCHMARK(BM_TerminalTransfers)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
