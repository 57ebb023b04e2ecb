// The harness's own state, shared by its terminal side (harness.cpp) and its
// client/server side (client_harness.cpp).
#pragma once

#include <tessera/harness.hpp>

#include <setjmp.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessera::test {
namespace detail {
// A fatal stop unwinds to the harness call that delivered the event.  The
// jump may come from a module thread's own stack: nothing between here and
// there is expected to run again, the host stays stopped.
extern sigjmp_buf* g_escape;
}  // namespace detail

struct Harness::State {
    std::filesystem::path dir;
    std::filesystem::path previousDirectory;
    int channels = 8;
    std::map<int, std::string> output;
    std::map<int, size_t> taken;
    std::optional<std::string> fatal;
    std::vector<std::string> log;
    bool started = false;
    bool shutDown = false;
    int clock[6] = {0, 0, 0, 0, 0, 0};
    std::map<int, std::string> stagedUploads;
    std::map<int, std::string> stagedBoardFiles;
    std::map<int, std::vector<Download>> downloads;

    // Runs one host action, catching a fatal stop; after a stop,
    // `afterStop` (when given) lets go of what the action held.
    template <typename F>
    void guarded(F&& action, void (*afterStop)() = nullptr) {
        if (fatal) return;
        sigjmp_buf escape;
        sigjmp_buf* outer = detail::g_escape;
        detail::g_escape = &escape;
        if (sigsetjmp(escape, 1) == 0) {
            action();
        } else if (afterStop) {
            afterStop();
        }
        detail::g_escape = outer;
    }
};

}  // namespace tessera::test
