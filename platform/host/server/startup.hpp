// What a start checks before it touches the board, and what it tells the
// operator once the board listens: the ports named on the command line, the
// lock that keeps a second board out of a directory, the ports' holders, the
// files a failed start made (removed again), the addresses callers reach.
#pragma once

#include <base/status.hpp>
#include <tessera/board_settings.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessera::server {

inline constexpr const char* kBoardLockName = "TSSRUN.LCK";

// --telnet-port N and --client-port N (or --telnet-port=N), taken out of
// args wherever they stand.  They hold for this start only.
struct PortOverrides {
    std::optional<int> telnetPort, clientPort;
    bool any() const { return telnetPort || clientPort; }
};
// False with `problem` set when an option lacks its number or has a bad one.
bool TakePortOverrides(std::vector<std::string>& args, PortOverrides& out, std::string& problem);
void ApplyPortOverrides(const PortOverrides& overrides, BoardSettings& settings);

// The lock a running board holds on DIR/TSSRUN.LCK (flock), with its PID in
// the file.  Released (and the file removed) when the object goes.
class BoardLock {
public:
    // Busy, naming the PID, when a board holds the lock or answers on the
    // control socket; IOError when the file cannot be made.
    static base::Result<BoardLock> Acquire(const std::filesystem::path& dir);
    BoardLock(BoardLock&& other) noexcept;
    BoardLock& operator=(BoardLock&&) = delete;
    ~BoardLock();

private:
    BoardLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// The process that listens on the TCP port, as "PID 123 (nc)", when the
// system shows it to us; empty otherwise.
std::string PortHolder(int port);

// Tries each fixed port of the settings before anything is opened, so that
// a port in use stops the start with nothing made; the message names the
// port, its setting in `config`, the override and the holder.
base::Status CheckPortsFree(const BoardSettings& settings, const std::filesystem::path& config);

// The names in the host directory when a start began; Undo removes what
// appeared since, except the names kept (the log the failure is written to).
class StartLedger {
public:
    explicit StartLedger(std::filesystem::path dir);
    // The names removed.
    std::vector<std::string> Undo(const std::set<std::string>& keep) const;

private:
    std::filesystem::path dir_;
    std::set<std::string> before_;
};

// "telnet on 0.0.0.0 port 2323: every address; callers from other machines
// can reach it", one line per port.
std::vector<std::string> ListeningLines(const BoardSettings& settings, int telnetPort, int clientPort);

}  // namespace tessera::server
