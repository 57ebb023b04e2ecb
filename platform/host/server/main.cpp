// tessera: the host server.  One process, one thread, one loop: the console,
// the schedule and (as they arrive) the callers' connections.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/session.hpp>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    char c = 1;
    [[maybe_unused]] auto n = write(g_signalPipe[1], &c, 1);
}

void Usage() {
    std::cerr << "usage: tessera [HOSTDIR]\n"
                 "Console commands: cleanup, modules, shutdown\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))) {
        Usage();
        return 2;
    }
    std::filesystem::path dir = argc == 2 ? argv[1] : ".";
    std::error_code ec;
    dir = std::filesystem::absolute(dir, ec);
    if (!std::filesystem::is_directory(dir)) {
        std::cerr << "tessera: no host directory " << dir << "\n";
        return 2;
    }
    std::filesystem::current_path(dir);
    tessera::SetHostDirectory(dir);
    tessera::SetChannelCount(64);

    if (pipe(g_signalPipe) != 0) return 1;
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    tessera::Log("host directory " + dir.string());
    int modules = tessera::LoadModules();
    tessera::Log(modules ? std::to_string(modules) + " module(s) running"
                         : std::string("no modules: the board runs with the host's menu only"));

    bool console = isatty(STDIN_FILENO) || getenv("TESSERA_CONSOLE");
    std::string pending;
    for (;;) {
        tessera::RunDueRoutines();
        tessera::DeliverQueued();
        int64_t wait = tessera::NextRoutineDueIn();
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int n = poll(fds, console ? 2 : 1, wait < 0 ? 1000 : static_cast<int>(std::min<int64_t>(wait, 1000)));
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        if (console && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[256];
            ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                console = false;
                continue;
            }
            pending.append(buffer, static_cast<size_t>(got));
            size_t eol;
            bool quit = false;
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::string command = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (command == "shutdown" || command == "quit") quit = true;
                else if (command == "cleanup") tessera::CleanupRound();
                else if (command == "modules") {
                    for (size_t i = 0; i < tessera::Modules().size(); ++i) {
                        auto& m = tessera::Modules()[i];
                        std::cout << i + 1 << ' ' << m.fileName << ' '
                                  << (m.descriptor ? m.descriptor->name : "(not registered)") << '\n';
                    }
                } else if (!command.empty()) std::cout << "commands: cleanup, modules, shutdown\n";
            }
            if (quit) break;
        }
    }
    tessera::Log("shutting down");
    tessera::ShutdownModules();
    tessera::Log("stopped");
    return 0;
}
