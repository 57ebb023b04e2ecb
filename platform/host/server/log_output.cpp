/*
 * Decides for the whole process where a log line ends up and keeps that choice changeable while
 * the program runs. InstallLogOutput settles the journal question once and makes Write the sink,
 * so it has to come before UseLogFile, which reads the answer. UseLogFile and ReopenLogFile then
 * swap the descriptor that Write uses, under the same g_lock. LogReopenSignal drives the reopening
 * from inside the board, while RunReopenLog is its other end, run in a separate process that finds
 * the board and signals it.
 */
#include "log_output.hpp"

#include "control.hpp"

#include <tessera/core.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>

namespace tessera::server {
namespace {

std::mutex g_lock;  // the hashers' thread logs too
bool g_journal = false;
int g_fd = -1;
std::filesystem::path g_path;

// sd-daemon's levels: what stops something is an error, what the operator
// should look at a warning, the rest information.
int Priority(std::string_view line) {
    auto has = [&](std::string_view word) { return line.find(word) != std::string_view::npos; };
    // The first match wins, so errors are tested before warnings: "login refused: cannot read x"
    // holds words of both groups and gets 3, not 4.
    if (line.starts_with("cannot ") || has(": cannot ") || has("cannot start") || has("DAMAGED") || has(" failed:"))
        return 3;
    if (line.starts_with("warning") || has(": warning") || has("refused")) return 4;
    return 6;
}

void WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is tried again and a short one goes on from `done`. Any other
        // failure drops the rest of the line: reporting it would mean logging from inside the
        // sink, which already holds g_lock.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string Stamped(std::string_view line) {
    time_t now = time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    return std::string(stamp) + ' ' + std::string(line) + '\n';
}

void Write(std::string_view line) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_journal) {
        WriteAll(STDERR_FILENO, "<" + std::to_string(Priority(line)) + ">" + std::string(line) + "\n");
        return;
    }
    std::string text = Stamped(line);
    if (g_fd >= 0) {
        WriteAll(g_fd, text);
        if (!isatty(STDERR_FILENO)) return;  // on a terminal the operator watches it as well
    }
    WriteAll(STDERR_FILENO, text);
}

base::Result<int> Open(const std::filesystem::path& path) {
    // O_APPEND puts each write at the file's current end, even after another process has cut the
    // file short.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) return base::Status::IOError("cannot open the log file " + path.string() + ": " + strerror(errno));
    return fd;
}

}  // namespace

bool LogToJournal() {
    const char* stream = getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    struct stat s{};
    if (fstat(STDERR_FILENO, &s) != 0) return false;
    unsigned long long device = 0, inode = 0;
    if (sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    return device == static_cast<unsigned long long>(s.st_dev) && inode == static_cast<unsigned long long>(s.st_ino);
}

void InstallLogOutput() {
    g_journal = LogToJournal();
    SetLogSink(Write);
}

base::Status UseLogFile(const std::filesystem::path& file) {
    if (file.empty()) return base::Status::Ok();
    if (g_journal) {
        Log("LogFile=" + file.string() + " is not used: the log goes to the journal");
        return base::Status::Ok();
    }
    std::filesystem::path path = file.is_absolute() ? file : HostDirectory() / file;
    // Opened before the lock is taken and before the old descriptor is closed, so a failure leaves
    // the log where it was.
    auto fd = Open(path);
    if (!fd) return fd.status();
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = *fd;
    g_path = path;
    return base::Status::Ok();
}

std::filesystem::path LogFilePath() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_path;
}

base::Status ReopenLogFile() {
    std::filesystem::path path = LogFilePath();
    if (path.empty()) return base::Status::Ok();
    auto fd = Open(path);
    if (!fd) {
        Log(fd.status().message() + "; the log goes on in the file as it was");
        return fd.status();
    }
    {
        // The block ends before the Log call below: Log comes back through Write, which takes this
        // same non-recursive mutex.
        std::lock_guard<std::mutex> hold(g_lock);
        ::close(g_fd);
        g_fd = *fd;
    }
    Log("log file " + path.string() + " reopened");
    return base::Status::Ok();
}

LogReopenSignal::LogReopenSignal(asio::io_context& io) : signals_(io, SIGHUP) { Wait(); }

LogReopenSignal::~LogReopenSignal() {
    std::error_code ec;
    signals_.cancel(ec);
}

void LogReopenSignal::Wait() {
    signals_.async_wait([this](std::error_code ec, int) {
        if (ec) return;
        ReopenLogFile();
        // A wait serves one signal only, so it is armed again after each; the cancel in the
        // destructor ends the chain through `ec`.
        Wait();
    });
}

int RunReopenLog() {
    // Whoever holds the control socket is the board; the kernel names it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kControlSocketName, sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred peer{};
    socklen_t size = sizeof peer;
    bool found = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
    // Nothing is sent over the socket; the connection served only to learn the peer's process ID.
    if (fd >= 0) close(fd);
    if (!found) {
        std::cerr << "tessera: no board runs in " << HostDirectory().string() << "\n";
        return 1;
    }
    if (kill(peer.pid, SIGHUP) != 0) {
        std::cerr << "tessera: cannot signal the board (PID " << peer.pid << "): " << strerror(errno) << "\n";
        return 1;
    }
    std::cout << "asked the board (PID " << peer.pid << ") to reopen its log file\n";
    return 0;
}

}  // namespace tessera::server
