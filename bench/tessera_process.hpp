// A real `tessera` as a child process, for the benchmarks that call it over
// loopback sockets: the end-to-end tests' BoardProcess and TelnetClient,
// pointed at the build's bin/tessera (beside this program's folder) and at
// the host's texts (found from this source's place, or TESSERA_PRIME_MSG).
// Call FindTessera before the first board.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessera_process {
inline std::string g_tesseraBin, g_primeMsg;
}
#define TESSERA_BIN ::tessera_process::g_tesseraBin.c_str()
#define TSSPRIME_MSG ::tessera_process::g_primeMsg
#include <term/board_process.hpp>
#include <term/telnet_client.hpp>

namespace tessera_process {

// The build tree this program was built into.
inline std::filesystem::path BuildDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path(); }

inline void FindTessera() {
    g_tesseraBin = (BuildDir() / "bin" / "tessera").string();
    const char* texts = std::getenv("TESSERA_PRIME_MSG");
    g_primeMsg = texts ? std::string(texts)
                       : (std::filesystem::path(__FILE__).parent_path().parent_path() / "platform/host/text/TSSPRIME.MSG")
                             .string();
}

// The build's TermTest module, installed on a board that has not started.
inline void InstallTermTest(tessera::test::BoardProcess& board) {
    std::filesystem::copy_file(BuildDir() / "lib" / "TERMTEST.DLL", board.dir() / "TERMTEST.DLL");
    board.Write("TERMTEST.MDF", "Module name: TermTest\nModule file: TERMTEST.DLL\n");
}

}  // namespace tessera_process
