// tessera: the host server, and the commands that manage a board.
//
//   tessera [HOSTDIR]                      run the board
//   tessera [-d HOSTDIR] run [--telnet-port N] [--client-port N]
//   tessera [-d HOSTDIR] who|cleanup|shutdown|reopen-log   ask the running board
//   tessera [-d HOSTDIR] user|class|key ...     manage the account store
//   tessera [-d HOSTDIR] check | recover FILE   check the stores, rebuild one
//   tessera [-d HOSTDIR] store init|upgrade|import|export   the shared PostgreSQL store
//   tessera [-d HOSTDIR] backup DEST | tessera restore SRC DIR   copy a board, make one from the copy
//   tessera init DIR                       a new board from the installed files
#include "admin.hpp"
#include "text_convert.hpp"
#include "backup.hpp"
#include "board.hpp"
#include "control.hpp"
#include "init.hpp"
#include "log_output.hpp"
#include "service_notify.hpp"
#include "startup.hpp"
#include "ssh_door.hpp"
#include "descriptor_limit.hpp"
#include "presence.hpp"
#include "store_check.hpp"
#include "store_command.hpp"

#include <host/host.h>
#include <tessera/accounts.hpp>
#include <tessera/client.hpp>
#include "client_listener.hpp"
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/messages.hpp>
#include <tessera/postgres.hpp>
#include <tessera/records.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tessera;

void Usage() {
    std::cerr << "usage: tessera [HOSTDIR]                  run the board\n"
                 "       tessera [-d HOSTDIR] run [--telnet-port N] [--client-port N]\n"
                 "       tessera [-d HOSTDIR] who | cleanup | shutdown | reopen-log\n"
                 "       tessera [-d HOSTDIR] user | class | key ...   (tessera user for details)\n"
                 "       tessera [-d HOSTDIR] check | recover FILE\n"
                 "       tessera [-d HOSTDIR] convert-text --from utf-8\n"
                 "       tessera [-d HOSTDIR] store init | upgrade | import | export\n"
                 "       tessera [-d HOSTDIR] backup DEST    tessera restore SRC DIR [--force]\n"
                 "       tessera init DIR                       a new board from the installed files\n"

                 "       tessera [-d HOSTDIR] ssh-fingerprint\n";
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
        // Another host of a shared store made him at the same moment.
        if (r.code() == base::StatusCode::kExists && store.shared()) return true;
        if (!r.ok()) {
            Log("cannot create the Sysop account: " + r.message());
            return false;
        }
        if (given) {
            Log("Sysop account created with the password from TIDINGS_SYSOP_PASSWORD");
        } else if (server::LogToJournal()) {
            // Standard output is the journal too, which keeps what it is told.
            Log("Sysop account created with a password shown to no one; set yours with: tessera -d " +
                HostDirectory().string() + " user set Sysop --password");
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
            else if (command == "who") std::cout << board_.Who() << records::SharedStoreStatus() << std::flush;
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
    // A board on a shared store keeps no account or mail file here to check.
    if (!LoadSettings().recordStore.empty()) return true;
    std::vector<std::string> problems = server::StartProblems();
    for (auto& p : problems) Log("cannot start: " + p);
    return problems.empty();
}

// `listening` turns true once both ports are bound: from there on a failure
// is the end of a board that ran, not a start that failed.
int StartAndRun(const server::PortOverrides& overrides, bool& listening) {
    if (!CheckSettings()) return 1;
    if (!CheckStores()) return 1;
    if (!server::StartOnSharedStore(LoadSettings())) return 1;
    BoardSettings settings = LoadSettings();
    server::ApplyPortOverrides(overrides, settings);
    if (base::Status file = server::UseLogFile(settings.logFile); !file.ok()) {
        Log("cannot start: " + file.message());
        return 1;
    }
    // Before the stores are opened: a port in use must cost the board nothing.
    if (base::Status free = server::CheckPortsFree(settings, HostDirectory() / "VAVIVA.CFG"); !free.ok()) {
        Log("cannot start: " + free.message());
        return 1;
    }
    server::EnsureDescriptors(settings);
    auto opened = AccountStore::OpenBoard(settings, HostDirectory());
    if (!opened) {
        Log("account store: " + opened.status().message());
        return 1;
    }
    std::unique_ptr<AccountStore> store = std::move(*opened);
    if (!settings.recordStore.empty()) {
        auto password = pg::StorePassword(settings, HostDirectory());
        base::Status mail = password ? UseSharedMail(settings.recordStore, *password) : password.status();
        if (!mail.ok()) {
            Log("cannot start: the mail: " + mail.message());
            return 1;
        }
    }
    // Every text a caller sees comes from the message files: a board whose
    // texts do not compile, or that lacks its own, does not open.
    if (base::Status texts = messages::StartUp(HostDirectory()); !texts.ok()) {
        Log("cannot start: " + texts.message());
        return 1;
    }

    asio::io_context io;
    server::LogReopenSignal reopen(io);
    server::ServiceNotifier service(io);
    server::Board board(io, settings, *store);
    board.OnShutdown([&service] { service.Stopping(); });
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
    listening = true;
    for (auto& line : server::ListeningLines(settings, board.telnetPort(), board.clientPort())) Log(line);
    // Only once the board listens, so that a start that fails makes no
    // account and shows no password it would not keep.
    if (!EnsureSysop(*store, settings)) {
        board.Shutdown("no system operator's account");
        io.run();
        return 1;
    }
    if (base::Status published = PublishAccounts(settings, *store); !published.ok()) Log(published.message());
    // Only now: the board's control socket shows no other host runs here,
    // whose uploads these could be, and no caller is let in before the loop.
    client::RemoveStaleUploads();
    Log("ready for callers");
    service.Ready("telnet port " + std::to_string(board.telnetPort()) + ", client/server port " +
                  std::to_string(board.clientPort()));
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

// The lock comes before anything is read: a second board in a directory
// must not load a module, open a store or compile a text of the first's.
int RunBoard(const server::PortOverrides& overrides) {
    signal(SIGPIPE, SIG_IGN);
    auto lock = server::BoardLock::Acquire(HostDirectory());
    if (!lock) {
        Log("cannot start: " + lock.status().message());
        return 1;
    }
    server::StartLedger ledger(HostDirectory());
    bool listening = false;
    int status = StartAndRun(overrides, listening);
    if (!listening) {
        // The log file keeps the reasons, even one this start made.
        std::set<std::string> keep;
        if (auto log = server::LogFilePath(); !log.empty() && log.parent_path() == HostDirectory())
            keep.insert(log.filename().string());
        std::vector<std::string> removed = ledger.Undo(keep);
        if (!removed.empty()) {
            std::string names;
            for (auto& n : removed) names += " " + n;
            Log("the failed start left nothing behind; removed what it had made:" + names);
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    server::InstallLogOutput();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::filesystem::path dir = ".";
    server::PortOverrides overrides;
    if (std::string problem; !server::TakePortOverrides(args, overrides, problem)) {
        std::cerr << "tessera: " << problem << "\n";
        return 2;
    }
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        Usage();
        return 0;
    }
    if (args.size() >= 2 && (args[0] == "-d" || args[0] == "--dir")) {
        dir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    std::string command = args.empty() ? "run" : args[0];
    // The board is made by the restore: there is none to stand in yet.
    if (command == "restore") return server::RunRestore(args);
    if (command == "init") return server::RunInit(args);
    // Named from where the operator stands, before we move to the board.
    if (command == "backup" && args.size() >= 2) {
        std::error_code ec;
        args[1] = std::filesystem::absolute(args[1], ec).string();
    }
    bool known = command == "run" || command == "who" || command == "cleanup" || command == "shutdown" ||
                 command == "backup" || command == "reopen-log" ||
                 server::IsAdminCommand(command) || server::IsStoreCommand(command) || server::IsSharedStoreCommand(command) ||
                 server::IsConvertTextCommand(command) || server::IsSshCommand(command);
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
        // "tessera user" alone asks how the command goes, board or not.
        if (server::IsAdminCommand(command) && args.size() == 1) server::PrintAdminUsage();
        return 2;
    }

    if (overrides.any() && command != "run") {
        std::cerr << "tessera: --telnet-port and --client-port are for starting a board\n";
        Usage();
        return 2;
    }
    if (command == "run") return RunBoard(overrides);
    if (command == "who" || command == "cleanup" || command == "shutdown") {
        auto answer = server::SendControl(command);
        if (!answer && command == "who") {
            // The board's other hosts may run elsewhere: the store knows them.
            BoardSettings settings = LoadSettings();
            if (!settings.recordStore.empty()) {
                auto c = pg::ConnectStore(settings, HostDirectory());
                auto callers = c ? server::ReadCallers(*c) : base::Result<std::vector<server::Presence::Caller>>(c.status());
                if (!callers) {
                    std::cerr << "tessera: " << callers.status().message() << "\n";
                    return 1;
                }
                std::cout << "(no host runs in " << HostDirectory().string() << "; the board's other hosts:)\n"
                          << server::SharedWho(*callers);
                return 0;
            }
        }
        if (!answer) {
            std::cerr << "tessera: " << answer.status().message() << "\n";
            return 1;
        }
        std::cout << *answer;
        return 0;
    }
    if (server::IsStoreCommand(command)) return server::RunStoreCommand(args);
    if (server::IsSharedStoreCommand(command)) return server::RunSharedStoreCommand(args, LoadSettings());
    if (server::IsConvertTextCommand(command)) return server::RunConvertText(args);
    if (command == "backup") return server::RunBackup(args);
    if (command == "reopen-log") return server::RunReopenLog();
    if (server::IsSshCommand(command)) return server::RunSshCommand(args);
    return server::RunAdminCommand(args, LoadSettings());
}
