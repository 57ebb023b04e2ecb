/*
 * Gets a board ready to start: takes port numbers from the command line, claims the data
 * directory, probes the ports, and words what the operator is told. Two checks guard the
 * directory, a connect to the control socket and then a flock on a lock file that lives as long as
 * the BoardLock object. A port that is in use is traced to its process by matching socket inodes
 * from the kernel's TCP tables against the descriptors under /proc. StartLedger remembers which
 * names a directory held, so it has to be built before a start creates anything there; Undo
 * removes what came later.
 */
#include "startup.hpp"

#include "control.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessera::server {
namespace {

// On failure out is left untouched. Zero passes, because it stands for any free port; the upper
// bound of 65535 keeps the cast to int from losing anything.
bool ParsePort(const std::string& text, int& out) {
    long value = 0;
    if (!ParseSettingNumber(text, 0, 65535, value)) return false;
    out = static_cast<int>(value);
    return true;
}

// The PID of whoever answers on the control socket, 0 when nobody does.
// SO_PEERCRED names the listening board without a word being exchanged.
pid_t ControlSocketPeer(const std::filesystem::path& dir) {
    std::string path = (dir / kControlSocketName).string();
    sockaddr_un address{};
    // The path must fit in sun_path together with its terminating zero, so a length equal to the
    // array is already too long. Such a path counts as nobody answering.
    if (path.size() >= sizeof address.sun_path) return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    pid_t pid = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        // Someone accepted the connection, so a peer whose PID can't be had gives -1 rather than
        // 0. Acquire relies on the difference: any nonzero value stops the start, but only a
        // positive one is printed.
        pid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0 ? peer.pid : -1;
    }
    close(fd);
    return pid;
}

// An empty pid leaves out the parenthesis, for a board that is known to run but whose PID could
// not be read.
std::string RunningHere(const std::filesystem::path& dir, const std::string& pid) {
    return "a board is already running in " + dir.string() + (pid.empty() ? "" : " (PID " + pid + ")") +
           "; stop it first with: tessera -d " + dir.string() + " shutdown";
}

// The inodes of listening TCP sockets on `port`, from /proc/net/tcp{,6}.
std::set<std::string> ListeningInodes(int port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The inode is the tenth field, so the nine before it are read just to get past them;
            // a line that is too short is skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
            // The port is the hexadecimal part after the last colon: 0100007F:0017 gives 0x17,
            // which is port 23. Inode 0 names no socket and could not be matched to a process.
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port && inode != "0") inodes.insert(inode);
        }
    }
    return inodes;
}

}  // namespace

// Removes the port options it knows from args and leaves all other words in their order for later
// parsing. Both "--telnet-port 2323" and "--telnet-port=2323" are taken, and a repeated option
// overwrites the earlier value. On failure problem is set, and options handled before the bad one
// are already gone from args.
bool TakePortOverrides(std::vector<std::string>& args, PortOverrides& out, std::string& problem) {
    for (size_t i = 0; i < args.size();) {
        std::string name = args[i], value;
        bool inline_value = false;
        if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        std::optional<int>* field = name == "--telnet-port" ? &out.telnetPort
                                    : name == "--client-port" ? &out.clientPort
                                                              : nullptr;
        if (!field) {
            ++i;
            continue;
        }
        if (!inline_value) {
            if (i + 1 >= args.size()) {
                problem = name + " needs a port number (0 to 65535; 0 takes any free port)";
                return false;
            }
            value = args[i + 1];
        }
        int port = 0;
        if (!ParsePort(value, port)) {
            problem = name + " " + value + ": not a port number from 0 to 65535";
            return false;
        }
        *field = port;
        // One word goes for the inline form, two for the separate form. The index stays put, since
        // the next unread word has just moved into this place.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + (inline_value ? 1 : 2)));
    }
    return true;
}

// The optionals tell "not given" from a given 0, so an override of 0 does replace a configured
// port.
void ApplyPortOverrides(const PortOverrides& overrides, BoardSettings& settings) {
    if (overrides.telnetPort) settings.telnetPort = *overrides.telnetPort;
    if (overrides.clientPort) settings.clientPort = *overrides.clientPort;
}

// Returns the held lock, Busy when another board has the directory, or IOError when the lock file
// can't be opened, locked or written. The kernel drops a flock when its holder dies, so a lock
// file left behind by a crash does not block the next start.
base::Result<BoardLock> BoardLock::Acquire(const std::filesystem::path& dir) {
    std::filesystem::path path = dir / kBoardLockName;
    // A board that predates the lock, or one whose lock file was removed
    // under it, still answers on its control socket.
    if (pid_t peer = ControlSocketPeer(dir); peer != 0)
        return base::Status::Busy(RunningHere(dir, peer > 0 ? std::to_string(peer) : ""));
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The file is not truncated here, because until the lock is ours it may hold the running
        // board's PID. O_CLOEXEC keeps programs started later from inheriting the descriptor and
        // with it the lock; O_NOFOLLOW makes a symbolic link at this path an error, so the PID is
        // never written through one.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return base::Status::IOError("cannot make the lock file " + path.string() + ": " + strerror(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, since pread and close may change errno.
            int why = errno;
            char text[32] = {};
            ssize_t n = pread(fd, text, sizeof text - 1, 0);
            close(fd);
            if (why != EWOULDBLOCK)
                return base::Status::IOError("cannot lock " + path.string() + ": " + strerror(why));
            // A failed or empty read gives an empty PID, and the message then does without it.
            std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
            while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
            return base::Status::Busy(RunningHere(dir, pid));
        }
        // The board before us may have removed the file between our open and
        // our lock: a lock on a file no longer at the path keeps nobody out.
        struct stat held{}, named{};
        if (fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev) {
            // Closing drops the useless lock, and the next round opens whatever is at the path
            // now, or creates it.
            close(fd);
            continue;
        }
        std::string pid = std::to_string(getpid()) + "\n";
        // Without the truncation a shorter PID would leave digits of the old one behind: 99
        // written over 12345 would read as 99, then 45 on the next line.
        if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            int why = errno;
            close(fd);
            return base::Status::IOError("cannot write the lock file " + path.string() + ": " + strerror(why));
        }
        return BoardLock(fd, path);
    }
    return base::Status::Busy("the lock file " + path.string() + " keeps changing; is another board starting?");
}

// The descriptor must be cleared in the source, or its destructor would unlink the file and close
// the lock that the new object now holds.
BoardLock::BoardLock(BoardLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

BoardLock::~BoardLock() {
    if (fd_ < 0) return;
    // Removed while still held, so that no one locks the old file after us.
    ::unlink(path_.c_str());
    close(fd_);
}

// Returns text such as "PID 812 (name)" for the first process found with a listening socket on the
// port, or an empty string. Descriptors of other users' processes are often unreadable without
// privileges, so an empty result does not mean that the port is free.
std::string PortHolder(int port) {
    std::set<std::string> inodes = ListeningInodes(port);
    if (inodes.empty()) return "";
    std::error_code ec;
    for (auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        std::string pid = process.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fdError;
        for (auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
            if (linkError || target.rfind("socket:[", 0) != 0) continue;
            // Cuts the number out of the link text: "socket:[12345]" has 14 characters, so 5 are
            // taken from position 8, giving 12345.
            if (!inodes.count(target.substr(8, target.size() - 9))) continue;
            std::string name;
            std::ifstream(process.path() / "comm") >> name;
            return "PID " + pid + (name.empty() ? "" : " (" + name + ")");
        }
    }
    return "";
}

// Tries each port by binding a socket and closing it at once, so Ok tells that the ports could be
// bound at that moment but reserves nothing. The first port that fails decides the result.
base::Status CheckPortsFree(const BoardSettings& settings, const std::filesystem::path& config) {
    struct Port {
        const char* label;
        const char* setting;
        const char* option;
        const std::string& address;
        int port;
    } ports[] = {
        {"telnet", "TelnetPort", "--telnet-port", settings.telnetAddress, settings.telnetPort},
        {"client/server", "ClientPort", "--client-port", settings.clientAddress, settings.clientPort},
    };
    for (auto& p : ports) {
        if (p.port == 0) continue;  // any free port: nothing to be taken
        // Large enough for either address family. The family is set only once the text has parsed
        // as that kind of address, and size follows it into bind.
        sockaddr_storage storage{};
        socklen_t size = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET, p.address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(p.port));
            size = sizeof *v4;
        } else if (inet_pton(AF_INET6, p.address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(p.port));
            size = sizeof *v6;
        } else {
            continue;  // the door says what is wrong with the address
        }
        int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // as the door binds
        bool taken = bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0;
        // Taken before close can change it; it has meaning only when bind failed.
        int why = errno;
        close(fd);
        if (!taken) continue;
        std::string port = std::to_string(p.port);
        std::string text = std::string(p.label) + " port " + port + " on " + p.address + ": " + strerror(why);
        if (why == EADDRINUSE) {
            std::string holder = PortHolder(p.port);
            text = std::string(p.label) + " port " + port + " is in use" +
                   (holder.empty() ? "" : " by " + holder) + "; the port is " + p.setting + "=" + port + " in " +
                   config.string() + ", or start with " + p.option + " N for this start only (0 takes any free port)";
            return base::Status::Busy(text);
        }
        if (why == EACCES)
            text += "; ports below 1024 need privileges: choose another with " + std::string(p.setting) + "= in " +
                    config.string() + " or " + p.option + " N";
        return base::Status::IOError(text);
    }
    return base::Status::Ok();
}

StartLedger::StartLedger(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(dir_, ec)) before_.insert(entry.path().filename().string());
}

// Looks at top-level names only, and a new directory goes with all its contents. With A there
// before, B and C new and C in keep, only B is removed. Files that existed before are not restored
// if they were changed. The result lists just the names whose removal succeeded.
std::vector<std::string> StartLedger::Undo(const std::set<std::string>& keep) const {
    std::vector<std::string> removed;
    std::error_code ec;
    std::vector<std::filesystem::path> made;
    // Names are collected first and deleted afterwards, so the directory does not change while it
    // is being read.
    for (auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        std::string name = entry.path().filename().string();
        if (!before_.count(name) && !keep.count(name) && name != kBoardLockName && name != kControlSocketName)
            made.push_back(entry.path());
    }
    for (auto& path : made) {
        std::error_code gone;
        std::filesystem::remove_all(path, gone);
        if (!gone) removed.push_back(path.filename().string());
    }
    return removed;
}

// The addresses come from the settings but the ports from the arguments, so that a port configured
// as 0 can be shown as the number really in use.
std::vector<std::string> ListeningLines(const BoardSettings& settings, int telnetPort, int clientPort) {
    std::vector<std::string> lines;
    auto describe = [&](const char* label, const std::string& address, int port) {
        std::string line = std::string(label) + " on " + address + " port " + std::to_string(port) + ": ";
        in_addr v4{};
        in6_addr v6{};
        bool isV4 = inet_pton(AF_INET, address.c_str(), &v4) == 1;
        bool isV6 = !isV4 && inet_pton(AF_INET6, address.c_str(), &v6) == 1;
        if ((isV4 && v4.s_addr == htonl(INADDR_ANY)) || (isV6 && IN6_IS_ADDR_UNSPECIFIED(&v6))) {
            line += "every address; callers from other machines can reach it";
            std::vector<std::string> own;
            ifaddrs* list = nullptr;
            if (getifaddrs(&list) == 0) {
                for (ifaddrs* i = list; i; i = i->ifa_next) {
                    // An interface may have no address at all, so the null check must come first.
                    // Only IPv4 addresses are listed, even when the wildcard is the IPv6 one.
                    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
                    auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
                    if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
                    char text[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
                    own.push_back(text);
                }
                freeifaddrs(list);
            }
            if (!own.empty()) {
                line += " (this machine is ";
                for (size_t i = 0; i < own.size(); ++i) line += (i ? ", " : "") + own[i];
                line += ")";
            }
        } else if ((isV4 && (ntohl(v4.s_addr) >> 24) == 127) || (isV6 && IN6_IS_ADDR_LOOPBACK(&v6))) {
            line += "this machine only; callers from other machines cannot reach it";
        } else {
            line += "callers reach it at this address only";
        }
        lines.push_back(line);
    };
    describe("telnet", settings.telnetAddress, telnetPort);
    describe("client/server", settings.clientAddress, clientPort);
    return lines;
}

}  // namespace tessera::server
