// tessera: the host server, and the commands that manage a board.
//
//   tessera [HOSTDIR]                      run the board
//   tessera [-d HOSTDIR] run
//   tessera [-d HOSTDIR] who|cleanup|shutdown   ask the running board
//   tessera [-d HOSTDIR] user|class|key ...     manage the account store
//   tessera [-d HOSTDIR] check | recover FILE   check the stores, rebuild one
#include "admin.hpp"
#include "board.hpp"
#include "control.hpp"
#include "descriptor_limit.hpp"
#include "store_check.hpp"

#include <host/host.h>
#include <tessera/accounts.hpp>
#include <tessera/client.hpp>
#include "client_listener.hpp"
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/messages.hpp>
#include <tessera/session.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace tessera;

void Usage() {
    std::cerr << "usage: tessera [HOSTDIR]                  run the board\n"
                 "       tessera [-d HOSTDIR] run\n"
                 "       tessera [-d HOSTDIR] who | cleanup | shutdown\n"
                 "       tessera [-d HOSTDIR] user | class | key ...   (tessera user for details)\n"
                 "       tessera [-d HOSTDIR] check | recover FILE\n";
}

// The settings; what is wrong with them is CheckSettings' to say.
BoardSettings LoadSettings() {
    auto path = ResolveHostPath("VAVIVA.CFG");
    return ReadBoardSettings(path ? *path : std::filesystem::path("VAVIVA.CFG"), nullptr);
}

// A board does not start on settings it cannot use: a damaged line or a
// bad value would otherwise quietly become a default (another port, no
// limit).  A keyword nobody reads is only a warning.
bool CheckSettings() {
    auto found = ResolveHostPath("VAVIVA.CFG");
    std::filesystem::path path = found ? *found : std::filesystem::path("VAVIVA.CFG");
    std::vector<std::string> errors, warnings;
    CheckBoardSettings(path, &errors, &warnings);
    for (auto& w : warnings) Log("warning: " + w);
    if (errors.empty()) return true;
    std::stable_sort(errors.begin(), errors.end(), [](const std::string& a, const std::string& b) {
        auto line = [](const std::string& t) {
            size_t at = t.find(" line ");
            return at == std::string::npos ? 0 : std::atoi(t.c_str() + at + 6);
        };
        return line(a) < line(b);
    });
    for (auto& e : errors) Log(e);
    Log("cannot start: " + std::to_string(errors.size()) + " setting(s) of " + path.filename().string() +
        " cannot be used; correct them or put ';' before them");
    return false;
}

// The first system operator: his password comes from the environment, or
// is made up once and shown once.
bool EnsureSysop(AccountStore& store, const BoardSettings& settings) {
    const char* fromEnvironment = getenv("TIDINGS_SYSOP_PASSWORD");
    bool given = fromEnvironment && *fromEnvironment;
    auto sysop = store.FindUser("Sysop");
    if (!sysop && !sysop.status().IsNotFound()) {
        // Not a missing account: a store that cannot be read gets no second Sysop.
        Log("cannot read the Sysop account: " + sysop.status().message());
        return false;
    }
    if (!sysop) {
        StoredUser user;
        user.id = "Sysop";
        user.className = "SYSOP";
        user.keys = settings.sysopKeys;
        std::string password = given ? fromEnvironment : GeneratePassword();
        base::Status r = store.AddUser(user, password);
        if (!r.ok()) {
            Log("cannot create the Sysop account: " + r.message());
            return false;
        }
        if (given) {
            Log("Sysop account created with the password from TIDINGS_SYSOP_PASSWORD");
        } else {
            // Straight to the operator's terminal, never into the log.
            std::cout << "\nThe system operator's account \"Sysop\" was created.\n"
                         "Its password, shown this once: "
                      << password
                      << "\nChange it with: tessera -d " << HostDirectory().string() << " user set Sysop --password\n\n"
                      << std::flush;
        }
        return true;
    }
    if (given && !store.CheckPassword("Sysop", fromEnvironment)) {
        base::Status r = store.SetPassword("Sysop", fromEnvironment);
        if (!r.ok()) {
            Log("TIDINGS_SYSOP_PASSWORD not used: " + r.message());
            return true;
        }
        Log("Sysop password set from TIDINGS_SYSOP_PASSWORD");
    }
    return true;
}

// The operator's console on standard input, when there is a terminal.
class Console {
public:
    Console(asio::io_context& io, server::Board& board) : input_(io, ::dup(STDIN_FILENO)), board_(board) { Read(); }

private:
    void Read() {
        asio::async_read_until(input_, asio::dynamic_buffer(buffer_, 4096), '\n', [this](std::error_code ec, size_t n) {
            if (ec) return;  // end of input: the board goes on without a console
            std::string command = buffer_.substr(0, n - 1);
            buffer_.erase(0, n);
            if (command == "shutdown" || command == "quit") {
                board_.Shutdown("shutdown from the console");
                return;
            }
            if (command == "cleanup") board_.Cleanup();
            else if (command == "who") std::cout << board_.Who() << std::flush;
            else if (command == "modules") {
                for (size_t i = 0; i < Modules().size(); ++i) {
                    auto& m = Modules()[i];
                    std::cout << i + 1 << ' ' << m.fileName << ' ' << (m.descriptor ? m.descriptor->name : "(not registered)")
                              << '\n';
                }
                std::cout << std::flush;
            } else if (!command.empty()) std::cout << "commands: who, modules, cleanup, shutdown\n" << std::flush;
            Read();
        });
    }
    asio::posix::stream_descriptor input_;
    server::Board& board_;
    std::string buffer_;
};

// Opening a damaged account store would let the board run on what it
// still reads; opening a missing one would make a new board of an old one.
bool CheckStores() {
    std::vector<std::string> problems = server::StartProblems();
    for (auto& p : problems) Log("cannot start: " + p);
    return problems.empty();
}

int RunBoard() {
    signal(SIGPIPE, SIG_IGN);
    if (!CheckSettings()) return 1;
    if (!CheckStores()) return 1;
    BoardSettings settings = LoadSettings();
    server::EnsureDescriptors(settings);
    auto opened = AccountStore::Open(kAccountStoreName);
    if (!opened) {
        Log("account store: " + opened.status().message());
        return 1;
    }
    std::unique_ptr<AccountStore> store = std::move(*opened);
    if (!EnsureSysop(*store, settings)) return 1;
    // Every text a caller sees comes from the message files: a board whose
    // texts do not compile, or that lacks its own, does not open.
    if (base::Status texts = messages::StartUp(HostDirectory()); !texts.ok()) {
        Log("cannot start: " + texts.message());
        return 1;
    }

    asio::io_context io;
    server::Board board(io, settings, *store);
    if (base::Status published = PublishAccounts(settings, *store); !published.ok()) {
        Log("cannot start: " + published.message());
        return 1;
    }
    Log("host directory " + HostDirectory().string());
    int modules = LoadModules();
    Log(modules ? std::to_string(modules) + " module(s) running"
                : std::string("no modules: the board runs with the host's menu only"));
    if (base::Status started = board.Start(); !started.ok()) {
        Log("cannot start: " + started.message());
        ShutdownModules();
        return 1;
    }
    // Only now: the board's control socket shows no other host runs here,
    // whose uploads these could be, and no caller is let in before the loop.
    client::RemoveStaleUploads();
    std::unique_ptr<Console> console;
    if (isatty(STDIN_FILENO) || getenv("TESSERA_CONSOLE")) console = std::make_unique<Console>(io, board);
    io.run();
    console.reset();
    if (!board.shuttingDown()) {
        board.Shutdown("loop ended");
        io.restart();
        io.run();
    }
    store.reset();
    Log("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::filesystem::path dir = ".";
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        Usage();
        return 0;
    }
    if (args.size() >= 2 && (args[0] == "-d" || args[0] == "--dir")) {
        dir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    std::string command = args.empty() ? "run" : args[0];
    bool known = command == "run" || command == "who" || command == "cleanup" || command == "shutdown" ||
                 server::IsAdminCommand(command) || server::IsStoreCommand(command);
    if (!known) {
        // tessera HOSTDIR
        if (args.size() == 1 && std::filesystem::is_directory(args[0])) {
            dir = args[0];
            command = "run";
        } else {
            Usage();
            return 2;
        }
    } else if (command == "run" && args.size() == 2) {
        dir = args[1];
    }
    std::error_code ec;
    dir = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
    if (!std::filesystem::is_directory(dir)) {
        std::cerr << "tessera: no host directory " << dir << "\n";
        return 2;
    }
    std::filesystem::current_path(dir);
    SetHostDirectory(dir);
    // Without its configuration a directory is not a board; running there
    // would leave an account store in whatever directory the operator stood.
    auto config = ResolveHostPath("VAVIVA.CFG");
    if (!config || !std::filesystem::is_regular_file(*config)) {
        std::string again = "tessera -d DIR";
        if (command == "run") again += " run";
        else
            for (auto& a : args) again += " " + a;
        std::cerr << "tessera: " << dir.string() << " is not a board: it has no VAVIVA.CFG\n"
                  << "Run tessera in the board's directory, or name it: " << again << "\n";
        return 2;
    }

    if (command == "run") return RunBoard();
    if (command == "who" || command == "cleanup" || command == "shutdown") {
        auto answer = server::SendControl(command);
        if (!answer) {
            std::cerr << "tessera: " << answer.status().message() << "\n";
            return 1;
        }
        std::cout << *answer;
        return 0;
    }
    if (server::IsStoreCommand(command)) return server::RunStoreCommand(args);
    return server::RunAdminCommand(args, LoadSettings());
}
